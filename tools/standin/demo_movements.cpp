// The demo server's answers for the daily movements: movimientos/getMovi
// over the movements that demo_movements.h generates for every route, day
// and kind.
#include "demo_movements.h"
#include "demoserver.h"

namespace demo {

namespace {

// This message and kBadDate end in ": " because getMovi appends the value it refused.
const QString kNoKind = QStringLiteral("Tipo de movimiento no válido: ");
const QString kNoSubtype = QStringLiteral("El subtipo del movimiento no es válido.");
const QString kBadDate = QStringLiteral("La fecha no es válida: ");
const QString kBadRange = QStringLiteral("La fecha desde, tiene que ser menor o igual a la fecha hasta.");
const QString kBadRoutes = QStringLiteral("La lista de rutas no es válida.");

// The route codes of the request: a JSON array, or a text holding one.
bool routeCodes(const QJsonValue &v, QStringList *out)
{
    // The routes may arrive as a real JSON array or as a string that parses to one. Any other
    // type, or a string that is not an array, makes the whole list invalid.
    QJsonArray list;
    if (v.isArray()) {
        list = v.toArray();
    } else if (v.isString()) {
        const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8());
        if (!doc.isArray())
            return false;
        list = doc.array();
    } else {
        return false;
    }
    for (const QJsonValue &c : list) {
        // Each code must be a string or a number; a single bool, null or object entry refuses the
        // whole list. Codes are appended to out, which is not cleared here.
        if (!c.isString() && !c.isDouble())
            return false;
        out->append(text(c));
    }
    return true;
}

} // namespace

void DemoServer::setupMovements(const GeneratorOptions &options)
{
    // This is the same seed that the report figures pass to the movements functions, so the
    // movement lists and the sums built from them agree.
    m_movementsSeed = options.seed;
    // For example, 100,000 movements over 5 routes gives 5 × 92 × 10 = 4,600 cells, and (100,000 +
    // 2,300) / 4,600 rounds to 22 movements per cell.
    m_movementsPerCell = movements::perCellFor(options.movements, int(m_routes.size()));
    m_table.insert(QStringLiteral("movimientos/getMovi"), &DemoServer::getMovi);
}

void DemoServer::installMovements(standin::Server &server)
{
    // Movements add no HTTP path of their own; getMovi is reached through the m_table entry
    // registered in setupMovements.
    Q_UNUSED(server);
}

standin::Reply DemoServer::getMovi(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    if (text(params.value(QStringLiteral("cod_vn"))) != user->cod_vn)
        return answer(0, QStringLiteral("La empresa no corresponde al usuario."));
    const QString kind = text(params.value(QStringLiteral("tipo_mv")));
    if (!movements::kinds().contains(kind))
        return answer(0, kNoKind + kind);
    // expected is -1 for kinds sent without a sub-type, which skips the check. For "Retiros" the
    // request must carry tp 2, and a missing tp reads as -1, so it is refused.
    const int expected = movements::subtype(kind);
    if (expected >= 0 && number(params.value(QStringLiteral("tp")), -1) != expected)
        return answer(0, kNoSubtype);
    const QString from = text(params.value(QStringLiteral("fecha1")));
    const QString to = text(params.value(QStringLiteral("fecha2")));
    const QDate d1 = QDate::fromString(from, QStringLiteral("yyyy-MM-dd"));
    const QDate d2 = QDate::fromString(to, QStringLiteral("yyyy-MM-dd"));
    if (!d1.isValid())
        return answer(0, kBadDate + from);
    if (!d2.isValid())
        return answer(0, kBadDate + to);
    // A range of a single day (d1 equal to d2) is allowed.
    if (d2 < d1)
        return answer(0, kBadRange);
    QStringList codes;
    if (!routeCodes(params.value(QStringLiteral("codeRutas")), &codes))
        return answer(0, kBadRoutes);
    QList<const DemoRoute *> routes;
    // One unknown or hidden code refuses the whole request rather than being skipped. A code
    // listed twice is not merged, so its rows appear twice.
    for (const QString &code : std::as_const(codes)) {
        const DemoRoute *r = visibleRoute(*user, code);
        if (!r)
            return answer(0, kNoRoute);
        routes.append(r);
    }

    // Only the window's days hold movements.
    const QDate first = std::max(d1, movements::firstDay());
    const QDate last = std::min(d2, movements::lastDay());
    QJsonArray list;
    for (const DemoRoute *r : std::as_const(routes)) {
        for (QDate day = first; day <= last; day = day.addDays(1)) {
            // count and generate get the same arguments that movements::sum uses, so the listed
            // rows add up to the report figures for that day.
            const int n = movements::count(m_movementsSeed, r->cod_ruta, day, kind, m_movementsPerCell);
            for (const movements::Movimiento &m : movements::generate(m_movementsSeed, r->cod_ruta, day, kind, n))
                list.append(movements::row(m, kind, r->nom_ruta, day));
        }
    }
    QJsonObject data;
    // The list goes into data as compact JSON text, not as a nested array.
    data.insert(QStringLiteral("list"), QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    return answer(1, QString(), b64Value(compact(data)));
}

} // namespace demo
