// The demo server's answers for the report calls: summary, columns and the cash box.
//
// A route has one report row a day, up to today. Its figures are a pure
// function of (seed, route, day); its expenses, withdrawals and deposits are
// the sums of the day's money movements, themselves generated from (seed,
// route, day, kind) until the cash box records or deletes one, after which
// the day's movements of that kind are kept as they are. The balance ("caja")
// follows: the day's base plus deposits minus withdrawals and expenses.
// Movements older than 30 days are no longer listed in detail.
#include "demoserver.h"

#include <QDate>
#include <QTime>

#include <cstdio>

namespace demo {

namespace {

const QString kBadUser = QStringLiteral("El usuario no corresponde al correo.");
const QString kBadDates = QStringLiteral("Las fechas del reporte no son válidas.");
const QString kNoReport = QStringLiteral("El reporte no pertenece a la ruta.");
// This limits both the length of a getReportes range and how far back reportDay accepts a report
// code.
constexpr int kMaxDays = 400;
// The comparison in getMovimientosReportes uses >=, so the day exactly this many days back is
// still listed.
constexpr int kDetailDays = 30;

// These are the descriptions of generated cash moves: kGastos for tp 1, kRetiros for tp 2 and
// kDepositos for tp 3.
const char *const kGastos[] = {"Gasolina", "Almuerzo", "Llanta", "Recarga de celular", "Parqueadero", "Aceite"};
const char *const kRetiros[] = {"Retiro de la oficina", "Entrega al supervisor", "Pago de nómina", "Retiro parcial"};
const char *const kDepositos[] = {"Base del día", "Depósito de la oficina", "Refuerzo de caja"};

// The salt splits the sequences of one route and day: 0 for the report row, the tp (1 to 3) for
// the cash moves of that kind, and 10 plus the tp for their rowid base. The route code is folded
// in one UTF-16 unit at a time, so a different code gives a different sequence.
std::uint64_t mix(std::uint64_t seed, const QString &route, qint64 day, int salt)
{
    std::uint64_t h = seed * 0x9E3779B97F4A7C15ull + std::uint64_t(salt) * 0xBF58476D1CE4E5B9ull;
    for (const QChar c : route)
        h = (h ^ c.unicode()) * 0x100000001B3ull;
    return h ^ (std::uint64_t(day) * 0x94D049BB133111EBull);
}

// The key of a kept list is the report code and the kind, such as cod_repor + "/2" for
// withdrawals, so each kind of each report day is kept on its own.
QString key(const QString &cod_repor, int tp)
{
    return cod_repor + QLatin1Char('/') + QString::number(tp);
}

// The code is the route code, a dash and the day as yyyyMMdd; reportDay splits a code back into
// these parts.
QString reportCode(const DemoRoute &route, const QDate &day)
{
    return route.cod_ruta + QLatin1Char('-') + day.toString(QStringLiteral("yyyyMMdd"));
}

// The company is part of the key, so the same user code in two companies keeps its own column
// choices.
QString userKey(const DemoUser &user)
{
    return user.cod_vn + QLatin1Char('/') + user.cod_user;
}

// Any text that is not exactly ten characters long is refused before it is parsed.
QDate strictDay(const QString &text)
{
    if (text.size() != 10)
        return QDate();
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
}

standin::Reply dataAnswer(const QJsonArray &list)
{
    return answer(1, QString(), b64Value(compact(list)));
}

standin::Reply dataAnswer(const QJsonObject &o)
{
    return answer(1, QString(), b64Value(compact(o)));
}

} // namespace

void DemoServer::setupReports(const GeneratorOptions &options)
{
    m_reportSeed = options.seed;
    // campo names the field of reportRow that the column shows; obligado marks a column that
    // setColumnShown refuses to change.
    struct Def {
        const char *cod, *title, *campo;
        bool obligado, shown;
    };
    static const Def defs[] = {
        {"col1", "Fecha", "fecha_reg", true, true},      {"col2", "Ruta", "nom_ruta", true, true},
        {"col3", "Cobrador", "cobrador", false, false},  {"col4", "Cobro", "cobro", false, true},
        {"col5", "Abonos", "abonos", false, true},        {"col6", "Créditos", "creditos", false, true},
        {"col7", "Gastos", "gastos", false, true},        {"col8", "Retiros", "retiros", false, true},
        {"col9", "Depósitos", "depositos", false, true},  {"col10", "Descuadre", "descua", false, true},
        {"col11", "Caja", "caja", true, true},            {"col12", "Clientes", "clientes", false, true},
        {"col13", "Nuevos", "nuevos", false, false},      {"col14", "Supervisor", "issuper", false, false},
        {"col15", "Multas", "multas", false, false},      {"col16", "Intereses", "intereses", false, false},
        {"col17", "Anulados", "anulados", false, false},  {"col18", "Hora cierre", "hora_cierre", false, false},
        {"col19", "Versión", "version", false, false},    {"col20", "Batería", "bateria", false, false},
        {"col21", "Utilidad", "utilidad", false, false},  {"col22", "Latitud", "gps_lat", false, false},
        {"col23", "Longitud", "gps_log", false, false},   {"col24", "Equipo", "equipo", false, false},
        {"col25", "Sincronizado", "sincro", false, false}, {"col26", "Nota", "nota", false, false},
        {"col27", "Capital", "capital", false, false},    {"col28", "Visitados", "visitados", false, false},
        {"col29", "Pendientes", "pendientes", false, false}, {"col30", "Renovados", "renovados", false, false},
    };
    // Clearing first means that calling setup again does not add the columns a second time.
    m_reportColumns.clear();
    // A mandatory column always counts as shown at first, even when its shown flag is false.
    for (const Def &d : defs)
        m_reportColumns.append({u8(d.cod), u8(d.title), u8(d.campo), d.obligado, d.shown || d.obligado});

    m_table.insert(QStringLiteral("reportes/getReportes"), &DemoServer::getReportes);
    m_table.insert(QStringLiteral("reportes/ColumnasUser"), &DemoServer::columnasUser);
    m_table.insert(QStringLiteral("reportes/GetMovimientosReportes"), &DemoServer::getMovimientosReportes);
    m_table.insert(QStringLiteral("reportes/allColum"), &DemoServer::allColum);
    m_table.insert(QStringLiteral("reportes/addColum"), &DemoServer::addColum);
    m_table.insert(QStringLiteral("reportes/delColum"), &DemoServer::delColum);
    m_table.insert(QStringLiteral("reportes/ultRepor"), &DemoServer::ultRepor);
    m_table.insert(QStringLiteral("reportes/FilasMoviCaja"), &DemoServer::filasMoviCaja);
    m_table.insert(QStringLiteral("reportes/addMoviCaja"), &DemoServer::addMoviCaja);
    m_table.insert(QStringLiteral("reportes/delMoviCaja"), &DemoServer::delMoviCaja);
}

void DemoServer::installReports(standin::Server &server)
{
    // Reports add no HTTP path of their own; every call goes through m_table.
    Q_UNUSED(server);
}

QList<DemoServer::CashMove> DemoServer::cashMoves(const DemoRoute &route, const QDate &day, int tp) const
{
    // Once addMoviCaja or delMoviCaja has stored a list for this report day and kind, that list
    // replaces the generated one from then on.
    const auto kept = m_keptMoves.constFind(key(reportCode(route, day), tp));
    if (kept != m_keptMoves.constEnd())
        return kept.value();
    SeededRandom rnd(mix(m_reportSeed, route.cod_ruta, day.toJulianDay(), tp));
    // At most 2 moves are drawn for deposits and at most 3 for the other kinds.
    const int count = int(rnd.between(0, tp == 3 ? 2 : 3));
    QList<CashMove> out;
    for (int i = 0; i < count; ++i) {
        CashMove m;
        // All moves of one list share a base taken from salt 10 + tp, and i tells them apart. For
        // example, a base of 123 gives rowids 1,000,001,230, 1,000,001,231 and so on. Every
        // generated rowid is at least 1,000,000,000.
        m.rowid = qint64(mix(m_reportSeed, route.cod_ruta, day.toJulianDay(), 10 + tp) % 1000000000ull) * 10 + i +
                  1000000000;
        m.tp = tp;
        m.descrip = u8(tp == 1 ? rnd.pick(kGastos) : tp == 2 ? rnd.pick(kRetiros) : rnd.pick(kDepositos));
        // Expenses are multiples of 500; withdrawals and deposits are multiples of 1,000.
        m.valor = tp == 1 ? rnd.between(1, 60) * 500 : rnd.between(10, 400) * 1000;
        m.hora_reg = QTime(int(rnd.between(7, 19)), int(rnd.between(0, 59)), int(rnd.between(0, 59))).toString(QStringLiteral("HH:mm:ss"));
        out.append(m);
    }
    return out;
}

QJsonObject DemoServer::reportRow(const DemoRoute &route, const QDate &day) const
{
    // Salt 0 keeps the row's figures apart from the cash-move sequences of the same route and day.
    SeededRandom rnd(mix(m_reportSeed, route.cod_ruta, day.toJulianDay(), 0));
    // The sums are indexed by tp, so slot 0 stays unused.
    qint64 sums[4] = {0, 0, 0, 0};
    // Going through cashMoves means kept lists count: an expense added today raises gastos and
    // lowers caja in today's row.
    for (int tp = 1; tp <= 3; ++tp)
        for (const CashMove &m : cashMoves(route, day, tp))
            sums[tp] += m.valor;
    // The figures come from one sequence in a fixed order, so adding or moving a draw changes
    // every later figure of every day that has already been shown.
    const qint64 cobro = rnd.between(200, 3000) * 1000;
    const qint64 abonos = cobro - rnd.between(0, 50) * 1000;
    const qint64 creditos = rnd.between(0, 10) * 50000;
    const qint64 base = rnd.between(300, 1500) * 1000;
    const int descuaKind = int(rnd.between(0, 3));
    // descuaKind 0 gives no difference, 1 gives a positive one, and 2 or 3 give a negative one,
    // each in steps of 500.
    const qint64 descua = descuaKind == 0 ? 0 : descuaKind == 1 ? rnd.between(1, 20) * 500 : -rnd.between(1, 20) * 500;
    QJsonObject o;
    o.insert(QStringLiteral("cod_repor"), reportCode(route, day));
    o.insert(QStringLiteral("cod_ruta"), route.cod_ruta);
    o.insert(QStringLiteral("nom_ruta"), route.nom_ruta);
    o.insert(QStringLiteral("cobrador"), route.cobrador);
    o.insert(QStringLiteral("fecha_reg"), day.toString(QStringLiteral("yyyy-MM-dd")));
    o.insert(QStringLiteral("issuper"), rnd.between(0, 9) == 0 ? 1 : 0);
    o.insert(QStringLiteral("cobro"), double(cobro));
    o.insert(QStringLiteral("abonos"), double(abonos));
    o.insert(QStringLiteral("creditos"), double(creditos));
    o.insert(QStringLiteral("gastos"), double(sums[1]));
    o.insert(QStringLiteral("retiros"), double(sums[2]));
    o.insert(QStringLiteral("depositos"), double(sums[3]));
    o.insert(QStringLiteral("descua"), double(descua));
    // For example, a base of 800,000 with deposits of 100,000, withdrawals of 50,000 and expenses
    // of 20,000 gives a caja of 830,000.
    o.insert(QStringLiteral("caja"), double(base + sums[3] - sums[2] - sums[1]));
    o.insert(QStringLiteral("clientes"), double(rnd.between(40, 400)));
    o.insert(QStringLiteral("nuevos"), double(rnd.between(0, 8)));
    o.insert(QStringLiteral("multas"), double(rnd.between(0, 5) * 1000));
    o.insert(QStringLiteral("intereses"), double(rnd.between(0, 40) * 1000));
    o.insert(QStringLiteral("anulados"), double(rnd.between(0, 2)));
    o.insert(QStringLiteral("hora_cierre"), QStringLiteral("%1:%2").arg(rnd.between(17, 21)).arg(rnd.between(10, 59)));
    o.insert(QStringLiteral("version"), QStringLiteral("9.1"));
    o.insert(QStringLiteral("bateria"), double(rnd.between(5, 100)));
    o.insert(QStringLiteral("utilidad"), double(rnd.between(10, 300) * 1000));
    o.insert(QStringLiteral("gps_lat"), QStringLiteral("4.%1").arg(rnd.between(100000, 999999)));
    o.insert(QStringLiteral("gps_log"), QStringLiteral("-74.%1").arg(rnd.between(100000, 999999)));
    o.insert(QStringLiteral("equipo"), QStringLiteral("EQ-") + route.cod_ruta);
    o.insert(QStringLiteral("sincro"), QStringLiteral("SI"));
    o.insert(QStringLiteral("nota"), QString());
    o.insert(QStringLiteral("capital"), double(route.capital));
    o.insert(QStringLiteral("visitados"), double(rnd.between(20, 300)));
    o.insert(QStringLiteral("pendientes"), double(rnd.between(0, 60)));
    o.insert(QStringLiteral("renovados"), double(rnd.between(0, 6)));
    return o;
}

bool DemoServer::reportDay(const DemoRoute &route, const QString &cod_repor, QDate *day) const
{
    // The code must begin with this route's own code and a dash, so the report of another route is
    // refused even when its day is valid.
    const QString lead = route.cod_ruta + QLatin1Char('-');
    if (!cod_repor.startsWith(lead))
        return false;
    const QDate d = QDate::fromString(cod_repor.mid(lead.size()), QStringLiteral("yyyyMMdd"));
    const QDate today = QDate::currentDate();
    // The check uses today's date, so a code that is accepted now is refused once it is more than
    // kMaxDays old, and a future day is never accepted.
    if (!d.isValid() || d > today || d < today.addDays(-kMaxDays))
        return false;
    *day = d;
    return true;
}

QSet<QString> DemoServer::shownColumns(const DemoUser &user) const
{
    // After the user's first add or delete, the saved set replaces the defaults entirely.
    const auto it = m_userColumns.constFind(userKey(user));
    if (it != m_userColumns.constEnd())
        return it.value();
    QSet<QString> out;
    for (const ReportColumn &c : m_reportColumns)
        if (c.shownAtFirst)
            out.insert(c.cod_col);
    return out;
}

// Both parts of the reply are envelopes with state, msj and dataResult, stored as text: ultFila
// carries the report row recomputed with the current moves, and listMv carries the moves of the
// kind.
QJsonObject DemoServer::cashAnswer(const DemoRoute &route, const QDate &day, int tp) const
{
    QJsonArray list;
    const QString cod_repor = reportCode(route, day);
    for (const CashMove &m : cashMoves(route, day, tp)) {
        QJsonObject o;
        o.insert(QStringLiteral("rowid"), double(m.rowid));
        o.insert(QStringLiteral("tp"), m.tp);
        o.insert(QStringLiteral("cod_ruta"), route.cod_ruta);
        o.insert(QStringLiteral("cod_repor"), cod_repor);
        o.insert(QStringLiteral("descrip"), m.descrip);
        o.insert(QStringLiteral("valor"), double(m.valor));
        list.append(o);
    }
    QJsonObject ultFila{{"state", 1}, {"msj", ""}, {"dataResult", QString::fromStdString(standin::b64(compact(reportRow(route, day))))}};
    QJsonObject listMv{{"state", 1}, {"msj", ""}, {"dataResult", QString::fromStdString(standin::b64(compact(list)))}};
    return QJsonObject{{"ultFila", jsonText(ultFila)}, {"listMv", jsonText(listMv)}};
}

standin::Reply DemoServer::getReportes(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    // Both the user code and the company must match the logged-in user.
    if (text(params.value(QStringLiteral("cod_user"))) != user->cod_user ||
        text(params.value(QStringLiteral("cod_vn"))) != user->cod_vn)
        return answer(0, kBadUser);
    const QDate from = strictDay(text(params.value(QStringLiteral("fecha_desde"))));
    QDate to = strictDay(text(params.value(QStringLiteral("fecha_hasta"))));
    // The end date may lie in the future, since it is cut to today below; a start after today then
    // gives no rows.
    if (!from.isValid() || !to.isValid() || to < from || from.daysTo(to) > kMaxDays)
        return answer(0, kBadDates);
    to = qMin(to, QDate::currentDate());
    QList<DemoRoute *> routes;
    // all = 1 takes every route of the user; otherwise the single cod_ruta must be visible to the
    // user.
    if (number(params.value(QStringLiteral("all")), 0) == 1) {
        routes = routesOf(*user);
    } else if (DemoRoute *r = visibleRoute(*user, text(params.value(QStringLiteral("cod_ruta"))))) {
        routes.append(r);
    } else {
        return answer(0, kNoRoute);
    }
    QJsonArray rows;
    // Rows come route by route, with the days in ascending order within each route.
    for (const DemoRoute *r : routes)
        for (QDate d = from; d <= to; d = d.addDays(1))
            rows.append(reportRow(*r, d));
    return dataAnswer(rows);
}

standin::Reply DemoServer::columnasUser(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    if (text(params.value(QStringLiteral("cod_user"))) != user->cod_user)
        return answer(0, kBadUser);
    const QSet<QString> shown = shownColumns(*user);
    QJsonArray list;
    for (const ReportColumn &c : m_reportColumns)
        if (c.obligado || shown.contains(c.cod_col))
            list.append(QJsonObject{{"nom", c.title}, {"campo", c.campo}, {"cod_col", c.cod_col}});
    return dataAnswer(list);
}

standin::Reply DemoServer::getMovimientosReportes(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    const DemoRoute *route = visibleRoute(*user, text(params.value(QStringLiteral("cod_ruta"))));
    if (!route || text(params.value(QStringLiteral("cod_vn"))) != user->cod_vn)
        return answer(0, kNoRoute);
    QDate day;
    const QString cod_repor = text(params.value(QStringLiteral("cod_repor")));
    if (!reportDay(*route, cod_repor, &day)) {
        logLine("reportes/GetMovimientosReportes: report " + cod_repor.toStdString() + " is not of route " +
                route->cod_ruta.toStdString());
        return answer(0, kNoReport);
    }
    // A missing tp reads as 0 and is refused.
    const int tp = number(params.value(QStringLiteral("tp")), 0);
    if (tp < 1 || tp > 3)
        return answer(0, kBadRequest);
    QJsonArray list;
    // Older report days give an empty list and a successful answer, not an error.
    if (day >= QDate::currentDate().addDays(-kDetailDays)) {
        for (const CashMove &m : cashMoves(*route, day, tp))
            list.append(QJsonObject{{"fecha_reg", day.toString(QStringLiteral("yyyy-MM-dd"))},
                                    {"hora_reg", m.hora_reg},
                                    {"descrip", m.descrip},
                                    {"valor", double(m.valor)}});
    }
    return dataAnswer(list);
}

standin::Reply DemoServer::allColum(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    if (text(params.value(QStringLiteral("cod_user"))) != user->cod_user)
        return answer(0, kBadUser);
    const QSet<QString> shown = shownColumns(*user);
    QJsonArray list;
    for (const ReportColumn &c : m_reportColumns)
        list.append(QJsonObject{{"title", c.title},
                                {"obligado", c.obligado ? 1 : 0},
                                {"state", (c.obligado || shown.contains(c.cod_col)) ? 1 : 0},
                                {"cod_col", c.cod_col}});
    return dataAnswer(list);
}


standin::Reply DemoServer::addColum(const QJsonObject &params)
{
    return setColumnShown(params, true);
}

standin::Reply DemoServer::delColum(const QJsonObject &params)
{
    return setColumnShown(params, false);
}

// Shows or hides one of the user's columns; a mandatory one never changes.
standin::Reply DemoServer::setColumnShown(const QJsonObject &params, bool show)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    if (text(params.value(QStringLiteral("cod_user"))) != user->cod_user)
        return answer(0, kBadUser);
    const QString code = text(params.value(QStringLiteral("cod_col")));
    // The code is looked up among the known columns; a code that matches none gives "La columna no
    // existe.".
    for (const ReportColumn &c : m_reportColumns) {
        if (c.cod_col != code)
            continue;
        if (c.obligado)
            return answer(0, QStringLiteral("La columna ") + c.title + QStringLiteral(" es obligatoria."));
        // The change starts from the current set, or from the defaults when there is none yet, so
        // the first change saves the defaults together with it.
        QSet<QString> shown = shownColumns(*user);
        if (show)
            shown.insert(code);
        else
            shown.remove(code);
        m_userColumns.insert(userKey(*user), shown);
        return answer(1, QString());
    }
    return answer(0, QStringLiteral("La columna no existe."));
}

standin::Reply DemoServer::ultRepor(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    const DemoRoute *route = visibleRoute(*user, text(params.value(QStringLiteral("cod_ruta"))));
    if (!route || text(params.value(QStringLiteral("cod_vn"))) != user->cod_vn)
        return answer(0, kNoRoute);
    // This always answers with today's row, with no date taken from the request.
    return dataAnswer(reportRow(*route, QDate::currentDate()));
}

standin::Reply DemoServer::filasMoviCaja(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    const DemoRoute *route = visibleRoute(*user, text(params.value(QStringLiteral("cod_ruta"))));
    if (!route || text(params.value(QStringLiteral("cod_vn"))) != user->cod_vn)
        return answer(0, kNoRoute);
    QDate day;
    const QString cod_repor = text(params.value(QStringLiteral("cod_repor")));
    if (!reportDay(*route, cod_repor, &day)) {
        logLine("reportes/FilasMoviCaja: report " + cod_repor.toStdString() + " is not of route " + route->cod_ruta.toStdString());
        return answer(0, kNoReport);
    }
    const int tp = number(params.value(QStringLiteral("tp")), 0);
    if (tp < 1 || tp > 3)
        return answer(0, kBadRequest);
    // This reuses cashAnswer and takes back out only the listMv part, so the list matches the
    // listMv that addMoviCaja and delMoviCaja return.
    const QJsonObject both = cashAnswer(*route, day, tp);
    const QJsonObject listMv = QJsonDocument::fromJson(both.value(QStringLiteral("listMv")).toString().toUtf8()).object();
    return answer(1, QString(), standin::jsonString(listMv.value(QStringLiteral("dataResult")).toString().toStdString()));
}

standin::Reply DemoServer::addMoviCaja(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    const DemoRoute *route = visibleRoute(*user, text(params.value(QStringLiteral("cod_ruta"))));
    if (!route || text(params.value(QStringLiteral("cod_vn"))) != user->cod_vn)
        return answer(0, kNoRoute);
    const QDate today = QDate::currentDate();
    const QString cod_repor = text(params.value(QStringLiteral("cod_repor")));
    // Only today's report accepts a new move; the report code of any other day is refused.
    if (cod_repor != reportCode(*route, today)) {
        logLine("reportes/addMoviCaja: report " + cod_repor.toStdString() + " is not the last of route " +
                route->cod_ruta.toStdString() + "; refused");
        return answer(0, kNoReport);
    }
    const int tp = number(params.value(QStringLiteral("tp")), 0);
    const qint64 valor = wholeNumber(params.value(QStringLiteral("valor")), 0);
    // valor must be a whole number from 1 to 2,147,483,647.
    if (tp < 1 || tp > 3 || valor < 1 || valor > 2147483647)
        return answer(0, QStringLiteral("Valor no válido."));
    // For withdrawals and expenses, the amount must not exceed today's caja, which already counts
    // the kept moves. With a caja of 830,000, an expense of 900,000 is refused, while a deposit is
    // never limited.
    const qint64 caja = qint64(reportRow(*route, today).value(QStringLiteral("caja")).toDouble());
    if (tp != 3 && valor > caja)
        return answer(0, QStringLiteral("Fondos insuficientes en caja."));
    // Starting from the current list, whether generated or kept, freezes the day's generated moves
    // together with the new one.
    QList<CashMove> moves = cashMoves(*route, today, tp);
    CashMove m;
    m.rowid = m_nextCashRowid++;
    m.tp = tp;
    m.descrip = text(params.value(QStringLiteral("descrip")));
    m.valor = valor;
    // The move is stamped with the server's current time.
    m.hora_reg = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    moves.append(m);
    m_keptMoves.insert(key(cod_repor, tp), moves);
    return dataAnswer(cashAnswer(*route, today, tp));
}

standin::Reply DemoServer::delMoviCaja(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    const DemoRoute *route = visibleRoute(*user, text(params.value(QStringLiteral("cod_ruta"))));
    if (!route || text(params.value(QStringLiteral("cod_vn"))) != user->cod_vn)
        return answer(0, kNoRoute);
    QDate day;
    const QString cod_repor = text(params.value(QStringLiteral("cod_repor")));
    if (!reportDay(*route, cod_repor, &day)) {
        logLine("reportes/delMoviCaja: report " + cod_repor.toStdString() + " is not of route " + route->cod_ruta.toStdString());
        return answer(0, kNoReport);
    }
    const int tp = number(params.value(QStringLiteral("tp")), 0);
    // A missing rowid reads as -1, which no generated move carries, so it ends in "El movimiento
    // no existe.".
    const qint64 rowid = wholeNumber(params.value(QStringLiteral("rowid")), -1);
    QList<CashMove> moves = cashMoves(*route, day, tp);
    for (qsizetype i = 0; i < moves.size(); ++i) {
        if (moves.at(i).rowid != rowid)
            continue;
        moves.removeAt(i);
        // The rest of the list is kept, so the moves that remain stay as they are on later calls
        // instead of being drawn again.
        m_keptMoves.insert(key(cod_repor, tp), moves);
        return dataAnswer(cashAnswer(*route, day, tp));
    }
    return answer(0, QStringLiteral("El movimiento no existe."));
}

} // namespace demo
