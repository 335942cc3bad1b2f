// The demo server's answers for the client detail, its payment card, the map page and the winning tickets.
#include "demoserver.h"

#include <QCryptographicHash>
#include <QDate>
#include <QUrl>

#ifndef VORN_STANDIN_MAP_KEY
// Used only when the build does not define VORN_STANDIN_MAP_KEY itself; googleMap compares the key
// field of each request payload with this value.
#define VORN_STANDIN_MAP_KEY "EXAMPLEKEY00000"
#endif

namespace demo {

namespace {

// A seed fixed by a text alone (FNV-1a over its UTF-8 bytes).
std::uint64_t seedOf(const QString &text)
{
    // The hash folds each byte into the running value in turn, so the same text always gives the
    // same seed, and the byte order matters: "ab" and "ba" give different seeds.
    std::uint64_t h = 1469598103934665603ull;
    for (const char c : text.toUtf8()) {
        // The cast makes bytes above 0x7F fold in as 128 to 255 rather than as sign-extended
        // negative values, which would flip every high bit of h.
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

QString escapeHtml(const QString &text)
{
    // toHtmlEscaped leaves the single quote as it is, so it is replaced here; a value placed
    // inside a single-quoted attribute then cannot end that attribute.
    QString out = text.toHtmlEscaped();
    out.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return out;
}

bool fourDigits(const QString &text)
{
    // Only exactly four ASCII digits pass: "0123" is accepted, while "123", "12a4" and digits from
    // other scripts are refused.
    if (text.size() != 4)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// The payments of a credit: up to 24, one every few days from a start date,
// the balance going down by each payment; all fixed by the credit's code.
QJsonArray paymentsOf(const QString &cod_prest)
{
    // The prefix keeps this sequence apart from other seeds taken from the same text, and the same
    // cod_prest gives the same rows on every call.
    SeededRandom rnd(seedOf(QStringLiteral("tarjeta/") + cod_prest));
    const int count = int(rnd.between(0, 24));
    QDate day = QDate(2024, 1, 1).addDays(rnd.between(0, 300));
    // The starting balance is a multiple of 10,000: a draw of 35 gives 350,000.
    qint64 saldo = rnd.between(20, 200) * 10000;
    QJsonArray rows;
    // The loop stops early once the balance reaches zero, so a credit can have fewer rows than
    // count.
    for (int i = 0; i < count && saldo > 0; ++i) {
        day = day.addDays(rnd.between(1, 7));
        // A first draw below 7 gives kind 0; otherwise a second draw picks the kind from 1 to 3.
        const int tp = rnd.between(0, 9) < 7 ? 0 : int(rnd.between(1, 3));
        // The payment is capped at the remaining balance: with saldo 4,000 and a draw of 12
        // (12,000), ab is 4,000, saldo becomes 0 and the loop ends.
        const qint64 ab = qMin(saldo, rnd.between(1, 30) * 1000);
        // Only kinds 0 and 1 lower the balance; rows of kinds 2 and 3 show their amount while sald
        // stays where it was.
        if (tp == 0 || tp == 1)
            saldo -= ab;
        QJsonObject row;
        row.insert(QStringLiteral("fecha_reg"), day.toString(QStringLiteral("yyyy-MM-dd")));
        // The hour and minute are zero-padded to two digits and the seconds are fixed, so draws of
        // 7 and 5 give "07:05:00".
        row.insert(QStringLiteral("hora_reg"), QStringLiteral("%1:%2:00")
                                                   .arg(rnd.between(7, 19), 2, 10, QLatin1Char('0'))
                                                   .arg(rnd.between(0, 59), 2, 10, QLatin1Char('0')));
        row.insert(QStringLiteral("ab"), ab);
        row.insert(QStringLiteral("sald"), saldo);
        row.insert(QStringLiteral("tp"), tp);
        rows.append(row);
    }
    return rows;
}

// Ticket holder i of a route.
QJsonObject holderOf(const DemoRoute &route, int i)
{
    // The seed joins the company, the route and the index, so holder i of a route is the same on
    // every call and differs between routes. This lets boletaGanadora rebuild the holders on each
    // search instead of storing them.
    SeededRandom rnd(seedOf(QStringLiteral("boleta/") + route.cod_vn + QLatin1Char('/') + route.cod_ruta +
                            QLatin1Char('/') + QString::number(i)));
    QJsonObject o;
    o.insert(QStringLiteral("nom_ruta"), route.nom_ruta);
    o.insert(QStringLiteral("nom"), u8(rnd.pick(kNombres)) + QLatin1Char(' ') + u8(rnd.pick(kApellidos)));
    // The ticket is zero-padded to four characters so that its last digits can be compared: a draw
    // of 42 gives "0042".
    o.insert(QStringLiteral("bl"), QStringLiteral("%1").arg(rnd.between(0, 9999), 4, 10, QLatin1Char('0')));
    o.insert(QStringLiteral("dni"), qint64(rnd.between(10000000, 99999999)));
    o.insert(QStringLiteral("dr"), QStringLiteral("Calle %1, %2").arg(rnd.between(1, 120)).arg(u8(rnd.pick(kZonas))));
    o.insert(QStringLiteral("cel"), QStringLiteral("3%1").arg(rnd.between(100000000, 199999999)));
    o.insert(QStringLiteral("entrega"), qint64(rnd.between(10, 300) * 10000));
    o.insert(QStringLiteral("blv"), qint64(rnd.between(1, 10) * 1000));
    return o;
}

} // namespace

void DemoServer::setupDetail(const GeneratorOptions &options)
{
    // Integer division spreads the requested credits over the routes, and qMax keeps the current
    // figure when the share is smaller. For example, 1000 credits over 3 routes gives 333 tickets
    // per route.
    if (options.credits > 0 && !m_routes.isEmpty())
        m_ticketsPerRoute = qMax(m_ticketsPerRoute, int(options.credits / m_routes.size()));
    m_table.insert(QStringLiteral("clientes/getTar"), &DemoServer::getTar);
    m_table.insert(QStringLiteral("clientes/boletaGanadora"), &DemoServer::boletaGanadora);
}

void DemoServer::installDetail(standin::Server &server)
{
    // This path is served directly rather than through m_table, because its reply is an HTML page
    // built by googleMap.
    server.on("/GoogleMap.php", [this](const standin::Request &req) { return googleMap(req); });
}

standin::Reply DemoServer::getTar(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    // The company must be the user's own and the route must be visible to the user; a mismatch in
    // either gives kNoRoute.
    if (text(params.value(QStringLiteral("cod_vn"))) != user->cod_vn ||
        !visibleRoute(*user, text(params.value(QStringLiteral("cod_ruta")))))
        return answer(0, kNoRoute);
    // The code is trimmed, so a code made only of blanks counts as empty and is refused.
    const QString cod_prest = text(params.value(QStringLiteral("cod_prest"))).trimmed();
    if (cod_prest.isEmpty())
        return answer(0, kBadRequest);
    QJsonObject data;
    // listTar holds compact JSON text nested inside the data object, and the data object is then
    // compacted again for b64Value.
    data.insert(QStringLiteral("listTar"), QString::fromStdString(compact(paymentsOf(cod_prest))));
    return answer(1, QString(), b64Value(compact(data)));
}

standin::Reply DemoServer::boletaGanadora(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    if (text(params.value(QStringLiteral("cod_vn"))) != user->cod_vn)
        return answer(0, kNoUser);
    const QString c4 = text(params.value(QStringLiteral("cifras4")));
    if (!fourDigits(c4))
        return answer(0, QStringLiteral("La boleta tiene que ser de 4 cifras."));
    // cfr is 4 when it is absent, and any value other than 2 or 3 also becomes 4, so a full
    // four-digit match is the fallback.
    int cfr = number(params.value(QStringLiteral("cfr")), 4);
    if (cfr != 2 && cfr != 3)
        cfr = 4;
    // For example, cifras4 "1234" with cfr 2 gives wanted "34", which matches holders whose ticket
    // ends in 34, such as "0034" or "9934".
    const QString wanted = c4.right(cfr);
    QJsonArray list;
    // Every holder of every route the user sees is rebuilt and checked, so the work grows with the
    // number of routes times m_ticketsPerRoute.
    for (const DemoRoute *route : routesOf(*user)) {
        for (int i = 0; i < m_ticketsPerRoute; ++i) {
            const QJsonObject holder = holderOf(*route, i);
            if (holder.value(QStringLiteral("bl")).toString().right(cfr) == wanted)
                list.append(holder);
        }
    }
    QJsonObject data;
    // Unlike getTar's listTar, this list is base64-encoded with standin::b64 before it goes into
    // the data object.
    data.insert(QStringLiteral("list"), QString::fromStdString(standin::b64(compact(list))));
    return answer(1, QString(), b64Value(compact(data)));
}

standin::Reply DemoServer::googleMap(const standin::Request &req)
{
    // The value as PHP's $_GET holds it: a '+' left bare in the query is a blank.
    const auto it = req.get.find("post");
    // A missing post parameter becomes an empty string, which fails the JSON parse below and gets
    // the 400 page.
    const std::string post = it == req.get.end() ? std::string() : it->second;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(standin::unb64(post)));
    standin::Reply r;
    // A blank anywhere in post, or a payload that does not decode to a JSON object, is answered
    // with status 400 and a short HTML page.
    if (post.find(' ') != std::string::npos || !doc.isObject()) {
        r.status = 400;
        r.body = "<!DOCTYPE html><html><body><p>Solicitud no válida.</p></body></html>";
        return r;
    }
    const QJsonObject o = doc.object();
    // A key that differs from VORN_STANDIN_MAP_KEY, including a missing one, gets status 403.
    if (text(o.value(QStringLiteral("key"))) != QStringLiteral(VORN_STANDIN_MAP_KEY)) {
        r.status = 403;
        r.body = "<!DOCTYPE html><html><body><p>Acceso denegado.</p></body></html>";
        return r;
    }
    const QString lat = text(o.value(QStringLiteral("gps_lat")));
    const QString log = text(o.value(QStringLiteral("gps_log")));
    // Every value placed in the page goes through escapeHtml, so any markup in nom, dr or the
    // coordinates is shown as text.
    const QString page =
        QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Mapa</title></head><body>\n"
                       "<h1 id=\"nom\">%1</h1>\n<p id=\"dr\">%2</p>\n"
                       "<p>Latitud: <span id=\"lat\">%3</span> Longitud: <span id=\"log\">%4</span></p>\n"
                       "</body></html>\n")
            .arg(escapeHtml(text(o.value(QStringLiteral("nom")))), escapeHtml(text(o.value(QStringLiteral("dr")))),
                 escapeHtml(lat), escapeHtml(log));
    r.body = page.toStdString();
    // The log line carries the raw coordinates, not the escaped ones.
    logLine("GoogleMap.php -> " + lat.toStdString() + "," + log.toStdString());
    return r;
}

} // namespace demo
