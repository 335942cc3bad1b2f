/*
 * Implements the client calls to the server class "usuarios". Each public method builds its
 * parameters from the session's correo and pass (plus cod_vn for most calls), adds the caller's
 * fields, and passes them to send together with a result shape and a lead text. send wraps them as
 * {class, function, parametros} and awaits the server client's Setup. It turns a server refusal, a
 * missing client, a service destroyed during the wait, or a VornError or standard exception into a
 * failure map. The clients are taken from shared state by initialize.
 */
#include "pages/menu/clsusuarios.h"

#include "core/local/clsaccesos.h"
#include "core/local/shared.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"

#include <QPointer>

namespace vorn {

namespace {
const QString kDenied = QStringLiteral("Acceso denegado, solo un usuario administrador puede gestionar este módulo.");

// The leads passed in already end in a newline, so "El registro del usuario fallo:\n" with
// "servicio cerrado" leaves an empty line between the two texts.
Map failure(const QString &lead, const QString &detail)
{
    return base64::mperr(lead + QStringLiteral("\n") + detail);
}
} // namespace

clsusuarios::clsusuarios(QObject *parent) : QObject(parent) {}

void clsusuarios::initialize()
{
    api_vorn = shared().api_vorn;
    accesos = shared().accesos;
}

Map clsusuarios::sessionParams(bool withCodVn) const
{
    Map p;
    // Without accesos, correo and pass are still sent, as empty strings.
    p.put(QStringLiteral("correo"), accesos ? accesos->getcorreo() : QString());
    p.put(QStringLiteral("pass"), accesos ? accesos->getpass() : QString());
    if (withCodVn)
        p.put(QStringLiteral("cod_vn"), accesos ? accesos->getcod_vn() : QString());
    return p;
}

Map clsusuarios::withSession(const Map &data) const
{
    Map m = base64::mpadd(data, QStringLiteral("correo"), accesos ? accesos->getcorreo() : QString());
    return base64::mpadd(m, QStringLiteral("pass"), accesos ? accesos->getpass() : QString());
}

QCoro::Task<Map> clsusuarios::send(QString function, Map parametros, Outcome outcome, QString lead)
{
    // The QPointer shows after the await whether this object was destroyed while Setup was
    // pending; members must not be used once it is null.
    QPointer<clsusuarios> self(this);
    try {
        Map request;
        request.put(QStringLiteral("class"), QStringLiteral("usuarios"));
        request.put(QStringLiteral("function"), function);
        request.put(QStringLiteral("parametros"), QVariant::fromValue(parametros));
        // Falls back to the shared client, so a call made before initialize can still reach the
        // server.
        clsapi_php *api = api_vorn ? api_vorn : shared().api_vorn;
        if (!api)
            co_return failure(lead, QStringLiteral("sin cliente del servidor"));
        Map result = co_await api->Setup(request);
        if (!self)
            co_return failure(lead, QStringLiteral("servicio cerrado"));
        // A refusal from the server is returned with the server's own msj only, without the lead.
        if (values::toBool(result.get(QStringLiteral("err"))))
            co_return base64::mperr(result.text(QStringLiteral("msj")));
        switch (outcome) {
        case Outcome::ErrOnly: {
            Map r;
            r.put(QStringLiteral("err"), 0);
            co_return r;
        }
        case Outcome::SetupMap:
            co_return base64::mpadd(result, QStringLiteral("err"), 0);
        case Outcome::UserList: {
            const QVariant data = result.get(QStringLiteral("dataResult"));
            // A missing or non-string dataResult throws, and the catch below turns it into the
            // lead followed by this message.
            if (data.metaType().id() != QMetaType::QString)
                throw VornError(QStringLiteral("la respuesta no trae la lista de usuarios"));
            const QVariantList users = base64::answerlist(data.toString());
            Map r;
            r.put(QStringLiteral("err"), 0);
            r.put(QStringLiteral("dataResult"), users);
            co_return r;
        }
        }
        // Reached only when outcome holds none of the three enumerators.
        co_return base64::mperr(lead);
    } catch (const VornError &e) {
        co_return failure(lead, e.message());
    } catch (const std::exception &e) {
        co_return failure(lead, QString::fromUtf8(e.what()));
    }
}

QCoro::Task<Map> clsusuarios::ObtenerUsuarios()
{
    const QString lead = QStringLiteral("La descarga de ObtenerUsuarios fallo:\n");
    try {
        // The rank is compared in lower case, so "Admin" and "ADMIN" pass. Without accesos the
        // rank is empty, so the call is denied before the server is asked.
        const QString rango = accesos ? accesos->getrango().toLower() : QString();
        if (rango != QLatin1String("admin"))
            co_return base64::mperr(kDenied);
        co_return co_await send(QStringLiteral("ObtenerUsuarios"), sessionParams(true), Outcome::UserList, lead);
    } catch (const VornError &e) {
        co_return failure(lead, e.message());
    }
}

QCoro::Task<Map> clsusuarios::addUser(Map data)
{
    const QString lead = QStringLiteral("El registro del usuario fallo:\n");
    Map p = sessionParams(true);
    p.put(QStringLiteral("new_correo"), data.get(QStringLiteral("new_correo")));
    p.put(QStringLiteral("new_pass"), data.get(QStringLiteral("new_pass")));
    p.put(QStringLiteral("rango"), data.get(QStringLiteral("rango")));
    co_return co_await send(QStringLiteral("addUser"), p, Outcome::ErrOnly, lead);
}

QCoro::Task<Map> clsusuarios::delUser(Map usuario)
{
    const QString lead = QStringLiteral("El registro del usuario fallo:\n");
    Map p = sessionParams(true);
    p.put(QStringLiteral("cod_user"), usuario.get(QStringLiteral("cod_user")));
    p.put(QStringLiteral("rango"), usuario.get(QStringLiteral("rango")));
    co_return co_await send(QStringLiteral("delUser"), p, Outcome::ErrOnly, lead);
}

QCoro::Task<Map> clsusuarios::cambiarPass(Map data)
{
    co_return co_await send(QStringLiteral("cambiarPass"), withSession(data), Outcome::SetupMap,
                            QStringLiteral("La cambiarPass fallo:\n"));
}

QCoro::Task<Map> clsusuarios::reenviaMensaje(QString correo2)
{
    Map p = sessionParams(true);
    p.put(QStringLiteral("correo2"), correo2);
    co_return co_await send(QStringLiteral("reenviaMensaje"), p, Outcome::ErrOnly,
                            QStringLiteral("El reenvio de mensaje fallo:\n"));
}

QCoro::Task<Map> clsusuarios::ObtenerModulos()
{
    // Sends only correo and pass. The withSession calls also send no cod_vn unless the caller's
    // map carries it.
    co_return co_await send(QStringLiteral("ObtenerModulos"), sessionParams(false), Outcome::SetupMap,
                            QStringLiteral("La descarga de ObtenerModulos fallo:\n"));
}

QCoro::Task<Map> clsusuarios::obtenerRutas(QString codUser)
{
    Map p = sessionParams(true);
    p.put(QStringLiteral("cod_user"), codUser);
    co_return co_await send(QStringLiteral("obtenerRutas"), p, Outcome::SetupMap, QStringLiteral("La obtenerRutas fallo:\n"));
}

QCoro::Task<Map> clsusuarios::AsingModulos(Map data)
{
    co_return co_await send(QStringLiteral("setModulos"), withSession(data), Outcome::SetupMap,
                            QStringLiteral("La descarga de ObtenerModulos fallo:\n"));
}

QCoro::Task<Map> clsusuarios::AsingRutas(Map data)
{
    co_return co_await send(QStringLiteral("setRutas"), withSession(data), Outcome::SetupMap,
                            QStringLiteral("La descarga de AsingRutas fallo:\n"));
}

} // namespace vorn
