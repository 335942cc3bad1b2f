/*
 * Client for the server's PHP endpoints. initialize opens the address store and fixes url_api,
 * which Setup then uses: it posts the request's JSON and turns the answer into {err, msj} or {err,
 * dataResult}. VeryServ and VERSION_NOTAS post form fields to config_server.php at the address
 * stored when they are called. The URL getters also read the store on every call, so they follow
 * setservidor at once, while url_api keeps the address it had at initialize. Exceptions are caught
 * and turned into error maps.
 */
#include "core/net/clsapi_php.h"

#include "core/local/shared.h"
#include "core/util/base64.h"
#include "platform/httptask.h"
#include "vorn_settings.h"

namespace vorn {

clsapi_php::clsapi_php(QObject *parent) : QObject(parent), url_server_noty(QString::fromUtf8(settings::RelayUrl)) {}

void clsapi_php::initialize()
{
    serv.initialize();
    // Fixed here only; an address stored later through setservidor reaches url_api only when
    // initialize runs again.
    url_api = serv.geturl() + QStringLiteral("/api.php");
}

QString clsapi_php::leererr(const QString &error)
{
    // Any error text containing "ssl", in any case, is replaced by hints about the connection and
    // the device clock; any other text is returned unchanged.
    if (error.toLower().contains(QLatin1String("ssl")))
        return QStringLiteral("-Sin conexión a internet.\n") + QStringLiteral("-Fecha y hora del equipo mal configuradas.\n") +
               QStringLiteral("\n") + QStringLiteral("Verifica y vuelve a intentarlo.");
    return error;
}

static QString failurePrefix(const Map &request)
{
    // For class "accesos" and function "login" this gives "...class ACCESOS, función LOGIN"
    // followed by a blank line.
    return QStringLiteral("Ocurrió un error en class ") + request.text(QStringLiteral("class")).toUpper() +
           QStringLiteral(", función ") + request.text(QStringLiteral("function")).toUpper() + QStringLiteral("\n\n");
}

QCoro::Task<Map> clsapi_php::Setup(Map request)
{
    try {
        // Every request carries shared().vorn_version, which is 4 unless the main page publishes
        // another value.
        request.put(QStringLiteral("VORN_VERSION"), shared().vorn_version);
        const QString json = base64::createjson(request, false);
        HttpTask task;
        task.postString(url_api, QStringLiteral("data_json=") + json);
        const bool ok = co_await task.waitDone();
        // A transport failure is reported as Detalles1; an answer that cannot be parsed ends in
        // the catch below as Detalles2.
        if (!ok)
            co_return base64::mperr(failurePrefix(request) + QStringLiteral("Detalles1:\n") + leererr(task.errorMessage()));
        const Map answer = base64::tomap(task.getString(), false);
        // A state of 0 is the server's refusal: its msj is passed on with err 1.
        if (values::toInteger(answer.get(QStringLiteral("state"))) == 0) {
            Map r;
            r.put(QStringLiteral("err"), 1);
            r.put(QStringLiteral("msj"), answer.get(QStringLiteral("msj")));
            co_return r;
        }
        Map r;
        r.put(QStringLiteral("err"), 0);
        // dataResult is passed on undecoded; each caller decodes it in its own way.
        r.put(QStringLiteral("dataResult"), answer.get(QStringLiteral("dataResult")));
        co_return r;
    } catch (const VornError &e) {
        co_return base64::mperr(failurePrefix(request) + QStringLiteral("Detalles2:\n") + e.message());
    } catch (const std::exception &e) {
        co_return base64::mperr(failurePrefix(request) + QStringLiteral("Detalles2:\n") + QString::fromUtf8(e.what()));
    }
}

static Map probeFailure(int state)
{
    Map r;
    r.put(QStringLiteral("err"), 1);
    r.put(QStringLiteral("state"), state);
    return r;
}

QCoro::Task<Map> clsapi_php::VeryServ(QString address)
{
    try {
        // An empty address probes the stored server; any other address probes a candidate before
        // it is stored.
        const QString base = address.isEmpty() ? serv.geturl() : address;
        HttpTask task;
        task.postString(base + QStringLiteral("/config_server.php"), QStringLiteral("coordenada=conect_serv"));
        const bool ok = co_await task.waitDone();
        // The states are: 1 when the transfer failed, 2 when the server answered with state 0, and
        // 3 when any std::exception was raised, e.g. by an answer that cannot be parsed.
        if (!ok)
            co_return probeFailure(1);
        const Map answer = base64::tomap(task.getString(), false);
        if (values::toInteger(answer.get(QStringLiteral("state"))) == 0)
            co_return probeFailure(2);
        Map r;
        r.put(QStringLiteral("err"), 0);
        co_return r;
    } catch (const std::exception &) {
        co_return probeFailure(3);
    }
}

QCoro::Task<Map> clsapi_php::VERSION_NOTAS()
{
    try {
        HttpTask task;
        task.postString(serv.geturl() + QStringLiteral("/config_server.php"), QStringLiteral("coordenada=get_notas_version"));
        const bool ok = co_await task.waitDone();
        if (!ok)
            co_return base64::mperr(QStringLiteral("No se pudieron obtener las notas de la nueva versión, error1: ") +
                                    task.errorMessage());
        const Map answer = base64::tomap(task.getString(), false);
        if (values::toInteger(answer.get(QStringLiteral("state"))) == 0) {
            Map r;
            r.put(QStringLiteral("err"), 1);
            r.put(QStringLiteral("msj"), answer.get(QStringLiteral("msj")));
            co_return r;
        }
        // The notes are the decoded dataResult map with err 0 added.
        Map notes = base64::answermap(answer.text(QStringLiteral("dataResult")));
        notes = base64::mpadd(notes, QStringLiteral("err"), 0);
        co_return notes;
    } catch (const VornError &e) {
        co_return base64::mperr(QStringLiteral("No se pudieron obtener las notas de la nueva versión: ") + e.message());
    } catch (const std::exception &e) {
        co_return base64::mperr(QStringLiteral("No se pudieron obtener las notas de la nueva versión: ") +
                                QString::fromUtf8(e.what()));
    }
}

QString clsapi_php::getservidor()
{
    return serv.geturl();
}

QString clsapi_php::geturl_codi()
{
    // Like the other getters, this one builds the URL from the address stored at the time of the
    // call.
    return serv.geturl() + QStringLiteral("/condi.php");
}

QString clsapi_php::geturl_dwbackup()
{
    return serv.geturl() + QStringLiteral("/dwBackup.php");
}

QString clsapi_php::geturl_upbackup()
{
    return serv.geturl() + QStringLiteral("/upBackup.php");
}

bool clsapi_php::setservidor(const QString &address, QString *error)
{
    return serv.seturl(address, error);
}

} // namespace vorn
