/*
 * Builds requests for the server class "reportes" and turns each answer into one result map. Each
 * public operation calls prepare, which starts the request with correo and pass from the login
 * record and then runs a lambda that adds that operation's own parametros. send then posts the
 * request through the API client, checks the err flag and, according to Decode, turns the base64
 * dataResult text into a list or a map. Build problems, a missing client and decode problems
 * become {err 1, msj} with the operation's failure text in front, while a server refusal keeps its
 * msj unchanged. initialize should run first, though send falls back to the shared client.
 */
#include "pages/reports/clsreport.h"

#include "core/local/clsaccesos.h"
#include "core/local/shared.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"

#include <cmath>
#include <limits>

namespace vorn {

namespace {

// Every request names this server class; the function key picks the operation within it.
const QString kClass = QStringLiteral("reportes");

// msj is kept as a QVariant so a server refusal's msj passes through in whatever type it arrived.
Map failure(const QVariant &msj)
{
    Map r;
    r.put(QStringLiteral("err"), 1);
    r.put(QStringLiteral("msj"), msj);
    return r;
}

// A VornError gives its own message; any other exception gives what() read as UTF-8.
QString messageOf(const std::exception &e)
{
    if (const auto *v = dynamic_cast<const VornError *>(&e))
        return v->message();
    return QString::fromUtf8(e.what());
}

} // namespace

clsreport::clsreport(QObject *parent) : QObject(parent) {}

// Copies the pointers from the shared state; if there is no login record, every login value read
// later is an empty string.
void clsreport::initialize()
{
    api_vorn = shared().api_vorn;
    accesos = shared().accesos;
}

qint32 clsreport::integerOf(const QVariant &value)
{
    // trunc drops the fraction toward zero, so 12.9 becomes 12 and -3.7 becomes -3. The range
    // check runs on the truncated value, so 2147483647.9 passes as 2147483647, while 2147483648
    // raises.
    const double d = std::trunc(values::toNumber(value));
    if (d < double(std::numeric_limits<qint32>::min()) || d > double(std::numeric_limits<qint32>::max()))
        throw VornError(QStringLiteral("the number %1 does not fit in 32 bits").arg(values::toText(value)));
    return qint32(d);
}

Map clsreport::newRequest(const QString &function, Map &parametros) const
{
    // parametros is reset first, so a reused map carries no earlier keys, and correo and pass are
    // always its first entries.
    parametros = Map();
    parametros.put(QStringLiteral("correo"), accesos ? accesos->getcorreo() : QString());
    parametros.put(QStringLiteral("pass"), accesos ? accesos->getpass() : QString());
    Map request;
    request.put(QStringLiteral("class"), kClass);
    request.put(QStringLiteral("function"), function);
    request.put(QStringLiteral("parametros"), QVariant::fromValue(parametros));
    return request;
}

// Any std::exception from building the request or from fill is caught and kept in the Prepared, so
// the failure reaches send, and send answers without contacting the server.
clsreport::Prepared clsreport::prepare(const QString &function, const std::function<void(Map &)> &fill) const
{
    Prepared out;
    try {
        Map p;
        out.request = newRequest(function, p);
        // fill runs here, synchronously, so a throw from it (such as integerOf's range check) is
        // caught by the handler below.
        fill(p);
    } catch (const std::exception &e) {
        out.problem = messageOf(e);
        out.failed = true;
    }
    return out;
}

// Calls the given clsaccesos getter through a member pointer, so every operation reads login
// values the same way, including the empty fallback.
QString clsreport::login(QString (clsaccesos::*getter)()) const
{
    return accesos ? (accesos->*getter)() : QString();
}

QCoro::Task<Map> clsreport::send(Prepared prepared, Decode decode, QString failureText)
{
    // A request that could not be built is not sent.
    if (prepared.failed)
        co_return failure(failureText + prepared.problem);
    // The API client never raises; what may raise is the decode of its answer.
    clsapi_php *api = api_vorn ? api_vorn : shared().api_vorn;
    // Falls back to the shared client when initialize found none; with no client at all, the
    // answer is a failure carrying the failure text.
    if (!api)
        co_return failure(failureText + QStringLiteral("no server client"));
    const Map result = co_await api->Setup(prepared.request);
    try {
        // A server refusal returns its msj without failureText in front; only local problems get
        // the prefix.
        if (values::toBool(result.get(QStringLiteral("err"))))
            co_return failure(result.get(QStringLiteral("msj")));
        Map ok;
        ok.put(QStringLiteral("err"), 0);
        switch (decode) {
        case Decode::None:
            break;
        case Decode::List: {
            const QVariant data = result.get(QStringLiteral("dataResult"));
            // dataResult must be a string variant; a null or any other type raises here, and the
            // handler below turns that into failureText plus the message.
            if (data.metaType().id() != QMetaType::QString)
                throw VornError(QStringLiteral("the answer carries no data text"));
            // Any exception thrown while decoding the text is also caught below.
            ok.put(QStringLiteral("dataResult"), base64::answerlist(data.toString()));
            break;
        }
        case Decode::Map: {
            const QVariant data = result.get(QStringLiteral("dataResult"));
            if (data.metaType().id() != QMetaType::QString)
                throw VornError(QStringLiteral("the answer carries no data text"));
            ok.put(QStringLiteral("dataResult"), QVariant::fromValue(base64::answermap(data.toString())));
            break;
        }
        }
        // For Decode::None the result carries err 0 alone.
        co_return ok;
    } catch (const std::exception &e) {
        co_return failure(failureText + messageOf(e));
    }
}

QCoro::Task<Map> clsreport::Reportes(Map input)
{
    // prepare calls the lambda before send is entered, so the by-reference capture of input is
    // read only while Reportes is still running.
    return send(prepare(QStringLiteral("getReportes"),
                        [&](Map &p) {
                            const QString codRuta = values::toText(input.get(QStringLiteral("cod_ruta")));
                            p.put(QStringLiteral("cod_vn"), login(&clsaccesos::getcod_vn));
                            p.put(QStringLiteral("cod_user"), login(&clsaccesos::getcod_user));
                            p.put(QStringLiteral("cod_ruta"), codRuta);
                            // Route text "0" sends all 1; any other code, such as "12", sends all
                            // 0.
                            p.put(QStringLiteral("all"), codRuta == QLatin1String("0") ? 1 : 0);
                            p.put(QStringLiteral("fecha_desde"), values::toText(input.get(QStringLiteral("fecha1"))));
                            p.put(QStringLiteral("fecha_hasta"), values::toText(input.get(QStringLiteral("fecha2"))));
                        }),
                Decode::List, QStringLiteral("La descarga del reporte fallo:\n\nDetalles "));
}

QCoro::Task<Map> clsreport::Columnas()
{
    return send(prepare(QStringLiteral("ColumnasUser"),
                        [&](Map &p) { p.put(QStringLiteral("cod_user"), login(&clsaccesos::getcod_user)); }),
                Decode::List, QStringLiteral("La configuración de columnas fallo.\n\nDetalles:\n"));
}

QCoro::Task<Map> clsreport::GetMovimientosReportes(QString cod_ruta, QString cod_repor, qint32 tp)
{
    // tp and the codes go out exactly as the caller passed them; only cod_vn comes from the login.
    return send(prepare(QStringLiteral("GetMovimientosReportes"),
                        [&](Map &p) {
                            p.put(QStringLiteral("cod_vn"), login(&clsaccesos::getcod_vn));
                            p.put(QStringLiteral("cod_ruta"), cod_ruta);
                            p.put(QStringLiteral("cod_repor"), cod_repor);
                            p.put(QStringLiteral("tp"), tp);
                        }),
                Decode::List, QStringLiteral("Fallo la descarga de detalles.\n\n"));
}

QCoro::Task<Map> clsreport::allColum()
{
    return send(prepare(QStringLiteral("allColum"),
                        [&](Map &p) { p.put(QStringLiteral("cod_user"), login(&clsaccesos::getcod_user)); }),
                Decode::List, QStringLiteral("La descarga de columnas fallo.\n\n"));
}

// These two read no payload and have no failure text of their own: a request
// that cannot be built still ends in a result map, with the reason alone.
QCoro::Task<Map> clsreport::addColum(QVariant cod_col)
{
    // addColum and delColum build the same parametros and differ only in the server function they
    // name.
    return send(prepare(QStringLiteral("addColum"),
                        [&](Map &p) {
                            p.put(QStringLiteral("cod_user"), login(&clsaccesos::getcod_user));
                            p.put(QStringLiteral("cod_col"), cod_col);
                        }),
                Decode::None, QString());
}

QCoro::Task<Map> clsreport::delColum(QVariant cod_col)
{
    return send(prepare(QStringLiteral("delColum"),
                        [&](Map &p) {
                            p.put(QStringLiteral("cod_user"), login(&clsaccesos::getcod_user));
                            p.put(QStringLiteral("cod_col"), cod_col);
                        }),
                Decode::None, QString());
}

QCoro::Task<Map> clsreport::ultRepor(QVariant cod_ruta)
{
    // Decode::Map: dataResult is delivered as a map, not a list.
    return send(prepare(QStringLiteral("ultRepor"),
                        [&](Map &p) {
                            p.put(QStringLiteral("cod_vn"), login(&clsaccesos::getcod_vn));
                            p.put(QStringLiteral("cod_ruta"), cod_ruta);
                        }),
                Decode::Map, QStringLiteral("Fallo la conexión con el servidor:\n\n"));
}

QCoro::Task<Map> clsreport::FilasMoviCaja(Map input)
{
    return send(prepare(QStringLiteral("FilasMoviCaja"),
                        [&](Map &p) {
                            // All four keys are copied from input as they are, so cod_vn here
                            // comes from the caller rather than from the login record.
                            for (const char *key : {"tp", "cod_vn", "cod_ruta", "cod_repor"})
                                p.put(QString::fromLatin1(key), input.get(QString::fromLatin1(key)));
                        }),
                Decode::List, QStringLiteral("La función FilasMoviCaja fallo:\n\n"));
}

QCoro::Task<Map> clsreport::addMoviCaja(Map input)
{
    // If tp or valor is out of range (valor 3e10, say), integerOf throws inside the lambda, and
    // the answer is "Servidor desconectado:" plus that message, with nothing sent.
    return send(prepare(QStringLiteral("addMoviCaja"),
                        [&](Map &p) {
                            p.put(QStringLiteral("cod_vn"), login(&clsaccesos::getcod_vn));
                            p.put(QStringLiteral("cod_ruta"), values::toText(input.get(QStringLiteral("cod_ruta"))));
                            p.put(QStringLiteral("cod_repor"), values::toText(input.get(QStringLiteral("cod_repor"))));
                            p.put(QStringLiteral("tp"), integerOf(input.get(QStringLiteral("tp"))));
                            p.put(QStringLiteral("descrip"),
                                  base64::cleartext(values::toText(input.get(QStringLiteral("descrip")))));
                            p.put(QStringLiteral("valor"), integerOf(input.get(QStringLiteral("valor"))));
                        }),
                Decode::Map, QStringLiteral("Servidor desconectado:\n\n"));
}

QCoro::Task<Map> clsreport::delMoviCaja(Map input)
{
    // cod_vn is taken from the login; the other five fields are copied from input unchanged.
    return send(prepare(QStringLiteral("delMoviCaja"),
                        [&](Map &p) {
                            p.put(QStringLiteral("cod_vn"), login(&clsaccesos::getcod_vn));
                            for (const char *key : {"tp", "cod_ruta", "cod_repor", "rowid", "valor"})
                                p.put(QString::fromLatin1(key), input.get(QString::fromLatin1(key)));
                        }),
                Decode::Map, QStringLiteral("La función FilasMoviCaja fallo:\n\n"));
}

} // namespace vorn
