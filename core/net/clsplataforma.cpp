#include "core/net/clsplataforma.h"

#include "core/local/shared.h"
#include "core/util/base64.h"
#include "platform/httptask.h"
#include "vorn_settings.h"

#include <QPointer>

namespace vorn {

namespace {

const QString kLeadInTask = QStringLiteral("Fallo la conexión con la clase ");
const QString kLeadInError = QStringLiteral("Fallo la conexión con ");

// The answer body is the Base64 of a JSON object; anything else (a JSON text
// sent as it is, an HTML error page) is refused before it is decoded, so that
// such a body is never taken for a decoded one.
Map readAnswer(const QString &body)
{
    if (body.trimmed().isEmpty())
        throw VornError(QStringLiteral("the platform's answer is empty"));
    if (!base64::isBase64Text(body))
        throw VornError(QStringLiteral("the platform's answer is not Base64 text"));
    return base64::tomap(body, true);
}

} // namespace

clsplataforma::clsplataforma(QObject *parent)
    : QObject(parent), tesmar1_server(QString::fromUtf8(settings::PlatformUrl)),
      http(new HttpTask(QStringLiteral("plataforma"), this))
{
}

clsplataforma::~clsplataforma() = default;

void clsplataforma::initialize()
{
    vari = shared().vari;
    rutas = shared().rutas;
}

QString clsplataforma::line()
{
    return QString(13, QChar(0x2500));
}

QString clsplataforma::failureText(const QString &error, const QString &leadIn, const Map &request)
{
    const QString lower = error.toLower();
    if (lower.contains(QLatin1String("www")))
        return QStringLiteral("Sin conexión.");
    if (lower.contains(QLatin1String("java.net")))
        return QStringLiteral("Su internet se desconecto de forma abrupta.");
    return leadIn + request.text(QStringLiteral("cls")) + QStringLiteral(" \n") +
           QStringLiteral("cuando intentaba acceder a ") + request.text(QStringLiteral("funcion")) +
           QStringLiteral("\n\n") + line() + QStringLiteral("\n") + error;
}

QString clsplataforma::sesion()
{
    const Map record = rutas ? rutas->getdataruta() : Map();
    Map session;
    session.put(QStringLiteral("nversion"), 2);
    for (const char *key : {"version_nombre", "correo", "cod_reg", "pass"}) {
        const QString k = QString::fromLatin1(key);
        session.put(k, record.get(k));
    }
    return base64::createjson3(session, false);
}

QCoro::Task<Map> clsplataforma::APGeneral(Map request)
{
    // A snapshot of the request: the caller's map is never touched and later
    // changes to it do not reach this request.
    const Map req = request.clone();
    try {
        const QString url = tesmar1_server + QStringLiteral("/apiRes_general2.php");
        Map envelope;
        envelope.put(QStringLiteral("sesion"), sesion());
        envelope.put(QStringLiteral("data_json"), base64::createjson3(req, false));
        const QString body = QStringLiteral("post=") + base64::createjson3(envelope, true);

        QPointer<clsplataforma> self(this);
        QPointer<HttpTask> task(http);
        if (!task)
            co_return base64::mperr(failureText(QStringLiteral("Operation canceled"), kLeadInTask, req));
        task->postString(url, body);
        const bool ok = co_await task->waitDone();
        // The instance (and its task with it) may be gone by now.
        if (!self || !task)
            co_return base64::mperr(failureText(QStringLiteral("Operation canceled"), kLeadInTask, req));
        if (!ok)
            co_return base64::mperr(failureText(task->errorMessage(), kLeadInTask, req));

        const QString text = task->getString();
        task->release();
        Map answer = readAnswer(text);
        if (values::toInteger(answer.get(QStringLiteral("state"))) == 0) {
            Map r;
            r.put(QStringLiteral("err"), 1);
            r.put(QStringLiteral("msj"), answer.get(QStringLiteral("msj")));
            co_return r;
        }
        co_return base64::mpadd(answer, QStringLiteral("err"), 0);
    } catch (const VornError &e) {
        co_return base64::mperr(failureText(e.message(), kLeadInError, req));
    } catch (const std::exception &e) {
        co_return base64::mperr(failureText(QString::fromUtf8(e.what()), kLeadInError, req));
    }
}

} // namespace vorn
