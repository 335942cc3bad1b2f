// The demo server's activation of new users. A user added by an
// administrator starts inactive (state 0); the activation message's link is
// stood in for by the path "/demo/activar?correo=<address>", which the demo
// logs each time it would send the message.
#include "demoserver.h"

#include <QUrl>

namespace demo {

void DemoServer::installUsers(standin::Server &server)
{
    server.on("/demo/activar", [this](const standin::Request &r) { return activar(r); });
}

void DemoServer::logActivation(const DemoUser &user) const
{
    const QByteArray correo = QUrl::toPercentEncoding(user.correo);
    logLine("activation message for " + user.correo.toStdString() + ": /demo/activar?correo=" + correo.toStdString());
}

standin::Reply DemoServer::activar(const standin::Request &req)
{
    QString correo;
    if (const auto it = req.get.find("correo"); it != req.get.end())
        correo = QString::fromStdString(it->second).trimmed();
    else if (const auto f = req.form.find("correo"); f != req.form.end())
        correo = QString::fromStdString(f->second).trimmed();
    std::lock_guard lock(m_mutex);
    for (DemoUser &u : m_users) {
        if (!correo.isEmpty() && u.correo.compare(correo, Qt::CaseInsensitive) == 0) {
            u.state = 1;
            logLine("demo/activar " + u.correo.toStdString() + " -> active");
            return answer(1, QStringLiteral("El usuario fue activado."));
        }
    }
    logLine("demo/activar -> unknown address");
    return answer(0, kNoUser);
}

} // namespace demo
