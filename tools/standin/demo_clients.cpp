// The demo server's answers for the clients grid, its filter and the deletion of a route's clients.
#include "demoserver.h"

#include <QSet>

namespace demo {

namespace {

// The payment states as the clients page names them, by state code.
struct EstadoDemo {
    int code;
    const char *name;
    const char *color;
    const char *color2;
};
// State codes 1 to 5. The generator picks one by rng.next() % 5, and getClientes matches the
// "estado" text against these names.
const EstadoDemo kEstados[] = {
    {1, "Al día", "#4CAF50", "#FFFFFF"},  {2, "Adelantados", "#2196F3", "#FFFFFF"},
    {3, "Atrasados", "#FFEB3B", "#212121"}, {4, "Críticos", "#FF9800", "#212121"},
    {5, "Clavos", "#F44336", "#FFFFFF"},
};

// Names that also hold the characters a page must show as text.
const char *const kNombresRaros[] = {"Peña & Hijos", "Tienda <La Esquina>", "Ana \"La Rápida\"",
                                     "O'Connor Núñez", "<b>Doña Inés</b>", "Café & Té \"Don José\""};
const char *const kPeriodos[] = {"diario", "semanal", "quincenal", "mensual"};
const char *const kDias[] = {"lunes", "martes", "miércoles", "jueves", "viernes", "sábado"};
const char *const kCalles[] = {"Calle", "Carrera", "Avenida", "Pasaje", "Diagonal"};

// The key of a credit that a filter field names.
QString filterKey(const QString &field)
{
    // Maps the field names a filter sends to credit keys. Any other field gives an empty key,
    // which getClientes refuses when the filter is on.
    if (field == QLatin1String("Documento"))
        return QStringLiteral("dni");
    if (field == QLatin1String("Nombre"))
        return QStringLiteral("nom");
    // QStringLiteral, because "Dirección" is not plain ASCII in the UTF-8 source and a
    // QLatin1String would misread its bytes.
    if (field == QStringLiteral("Dirección"))
        return QStringLiteral("dr");
    if (field == QLatin1String("Celular"))
        return QStringLiteral("cel");
    if (field == QLatin1String("Entrega"))
        return QStringLiteral("entrega");
    if (field == QLatin1String("Saldo"))
        return QStringLiteral("sald");
    return QString();
}

} // namespace

void DemoServer::setupClients(const GeneratorOptions &options)
{
    // Both handlers are registered even when no credits are made, so the requests still get
    // answers.
    m_table.insert(QStringLiteral("clientes/getClientes"), &DemoServer::getClientes);
    m_table.insert(QStringLiteral("clientes/borraClt"), &DemoServer::borraClt);
    // Returning here with no routes also keeps i % m_routes.size() below from dividing by zero.
    if (options.credits <= 0 || m_routes.isEmpty())
        return;
    SeededRandom rng(options.seed * 0x2545F4914F6CDD1Dull + 13);
    m_credits.reserve(options.credits);
    for (int i = 0; i < options.credits; ++i) {
        // Credits go to the routes in turn: with three routes, credits 0, 3 and 6 all belong to
        // the first.
        const DemoRoute &route = m_routes.at(i % m_routes.size());
        const EstadoDemo &estado = kEstados[rng.next() % 5];
        QString nom;
        // Every seventh credit, starting at i = 4, takes an unusual name in turn. i = 4 takes the
        // first, i = 39 the sixth, and i = 46 wraps to the first again.
        if (i % 7 == 4)
            nom = u8(kNombresRaros[(i / 7) % std::size(kNombresRaros)]);
        else
            nom = u8(rng.pick(kNombres)) + QLatin1Char(' ') + u8(rng.pick(kApellidos)) + QLatin1Char(' ') +
                  u8(rng.pick(kApellidos));
        const qint64 entrega = rng.between(10, 200) * 10000;
        const qint64 ti = rng.between(10, 30);
        // With entrega 500000 and ti 20, total is 500000 × 120 / 100 = 600000. recaudo is a
        // multiple of 1000 drawn up to about total, so sald = total − recaudo.
        const qint64 total = entrega * (100 + ti) / 100;
        const qint64 recaudo = rng.between(0, total / 1000) * 1000;
        const qint64 cuotas = rng.between(10, 60);
        const int dias = int(rng.between(0, 45));
        QJsonObject arrayEstado;
        arrayEstado.insert(QStringLiteral("cod_state"), estado.code);
        // Only state 3 puts the day count in its message. diasAfect holds the days for states 3 to
        // 5 and 0 otherwise.
        arrayEstado.insert(QStringLiteral("msj_state"), estado.code == 3 ? QStringLiteral("Atrasado %1 días").arg(dias)
                                                                         : u8(estado.name));
        arrayEstado.insert(QStringLiteral("diasAfect"), estado.code >= 3 ? dias : 0);
        arrayEstado.insert(QStringLiteral("color"), QString::fromLatin1(estado.color));
        arrayEstado.insert(QStringLiteral("color2"), QString::fromLatin1(estado.color2));
        QJsonObject c;
        c.insert(QStringLiteral("nom_ruta"), route.nom_ruta);
        c.insert(QStringLiteral("cod_ruta"), route.cod_ruta);
        c.insert(QStringLiteral("cod_vn"), route.cod_vn);
        c.insert(QStringLiteral("nom"), nom);
        c.insert(QStringLiteral("dni"), QString::number(rng.between(10000000, 1999999999)));
        c.insert(QStringLiteral("dr"), QStringLiteral("%1 %2 # %3-%4, %5")
                                           .arg(u8(rng.pick(kCalles)))
                                           .arg(rng.between(1, 150))
                                           .arg(rng.between(1, 99))
                                           .arg(rng.between(1, 99))
                                           .arg(u8(rng.pick(kZonas))));
        c.insert(QStringLiteral("cel"), QStringLiteral("3%1").arg(rng.between(100000000, 999999999)));
        c.insert(QStringLiteral("cod_clt"), QStringLiteral("C%1").arg(100000 + i));
        // About one credit in four has no position: both coordinates are empty text rather than
        // absent keys.
        const bool located = rng.next() % 4 != 0;
        c.insert(QStringLiteral("gps_lat"), located ? QStringLiteral("4.%1").arg(rng.between(500000, 799999)) : QString());
        c.insert(QStringLiteral("gps_log"), located ? QStringLiteral("-74.%1").arg(rng.between(0, 199999)) : QString());
        c.insert(QStringLiteral("cod_prest"), QStringLiteral("P%1").arg(500000 + i));
        c.insert(QStringLiteral("entrega"), double(entrega));
        c.insert(QStringLiteral("ti"), double(ti));
        c.insert(QStringLiteral("total"), double(total));
        c.insert(QStringLiteral("RECAUDO"), double(recaudo));
        c.insert(QStringLiteral("sald"), double(total - recaudo));
        // Month and day are zero-padded and shared by three dates. Month 3 and day 7 give
        // "2026-03-07" for registration and delivery and "2027-03-07" for FECHA_VENCE.
        const QString mes = QStringLiteral("%1").arg(rng.between(1, 12), 2, 10, QLatin1Char('0'));
        const QString dia = QStringLiteral("%1").arg(rng.between(1, 28), 2, 10, QLatin1Char('0'));
        c.insert(QStringLiteral("fecha_reg"), QStringLiteral("2026-%1-%2").arg(mes, dia));
        c.insert(QStringLiteral("fecha_ent"), QStringLiteral("2026-%1-%2").arg(mes, dia));
        c.insert(QStringLiteral("periodo"), u8(rng.pick(kPeriodos)));
        c.insert(QStringLiteral("cta_cant"), double(cuotas));
        // Integer division: a total of 600000 over 45 instalments gives 13333.
        c.insert(QStringLiteral("cta_valor"), double(total / cuotas));
        c.insert(QStringLiteral("dia1"), u8(rng.pick(kDias)));
        c.insert(QStringLiteral("dia2"), u8(rng.pick(kDias)));
        c.insert(QStringLiteral("FECHA_PAGOH"), QStringLiteral("2026-12-%1").arg(rng.between(1, 28), 2, 10, QLatin1Char('0')));
        c.insert(QStringLiteral("FECHA_VENCE"), QStringLiteral("2027-%1-%2").arg(mes, dia));
        c.insert(QStringLiteral("DIAS_CLAVO"), double(rng.between(0, 60)));
        // Padded to four digits, so 42 becomes "0042".
        c.insert(QStringLiteral("bl"), QString::number(rng.between(0, 9999)).rightJustified(4, QLatin1Char('0')));
        c.insert(QStringLiteral("nota1"), i % 5 == 0 ? QStringLiteral("Paga en la tienda") : QString());
        c.insert(QStringLiteral("nota2"), QString());
        c.insert(QStringLiteral("arrayEstado"), arrayEstado);
        m_credits.append(c);
    }
}

void DemoServer::installClients(standin::Server &server)
{
    // The clients requests have no paths of their own; both go through m_table.
    Q_UNUSED(server);
}

// The credits of the routes the codes name among the user's routes, in the
// state and under the field filter asked for.
standin::Reply DemoServer::getClientes(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    if (text(params.value(QStringLiteral("cod_vn"))) != user->cod_vn)
        return answer(0, QStringLiteral("La empresa no corresponde al usuario."));
    const QJsonValue codes = params.value(QStringLiteral("codeRutas"));
    if (!codes.isArray())
        return answer(0, kBadRequest);
    // Codes the user cannot see are dropped, not refused. A list of only such codes yields an
    // empty result with state 1.
    QSet<QString> wanted;
    for (const QJsonValue &c : codes.toArray()) {
        const QString code = text(c);
        if (visibleRoute(*user, code))
            wanted.insert(code);
    }
    const QString estado = text(params.value(QStringLiteral("estado")));
    int stateCode = 0;
    if (estado != QLatin1String("Todos")) {
        for (const EstadoDemo &e : kEstados)
            if (estado == u8(e.name))
                stateCode = e.code;
        if (stateCode == 0)
            return answer(0, QStringLiteral("Estado no válido: ") + estado);
    }
    // With isf anything but 1, an unknown filtro is not refused and dato is ignored.
    const bool filtered = number(params.value(QStringLiteral("isf")), 0) == 1;
    const QString key = filterKey(text(params.value(QStringLiteral("filtro"))));
    if (filtered && key.isEmpty())
        return answer(0, QStringLiteral("Filtro no válido: ") + text(params.value(QStringLiteral("filtro"))));
    const QString dato = text(params.value(QStringLiteral("dato")));

    QJsonArray list;
    qint64 suma = 0;
    for (const QJsonObject &c : std::as_const(m_credits)) {
        if (c.value(QStringLiteral("cod_vn")).toString() != user->cod_vn ||
            !wanted.contains(c.value(QStringLiteral("cod_ruta")).toString()))
            continue;
        if (stateCode != 0 &&
            c.value(QStringLiteral("arrayEstado")).toObject().value(QStringLiteral("cod_state")).toInt() != stateCode)
            continue;
        // The filter is a case-insensitive substring match on the mapped key, so an empty dato
        // keeps every credit.
        if (filtered && !text(c.value(key)).contains(dato, Qt::CaseInsensitive))
            continue;
        // sumaSald totals only the credits that passed every check above.
        suma += wholeNumber(c.value(QStringLiteral("sald")), 0);
        list.append(c);
    }
    QJsonObject result;
    // listCred holds the array as compact JSON text inside the result, which is then itself
    // encoded into the answer.
    result.insert(QStringLiteral("listCred"), QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    result.insert(QStringLiteral("cant"), list.size());
    result.insert(QStringLiteral("sumaSald"), double(suma));
    return answer(1, QString(), b64Value(compact(result)));
}

// Removes the credits of one of the user's routes; never of all routes.
standin::Reply DemoServer::borraClt(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    if (text(params.value(QStringLiteral("cod_vn"))) != user->cod_vn)
        return answer(0, QStringLiteral("La empresa no corresponde al usuario."));
    const QString code = text(params.value(QStringLiteral("cod_ruta")));
    if (!visibleRoute(*user, code))
        return answer(0, QStringLiteral("La ruta no existe o no está asignada a su usuario."));
    // The removal lasts for the rest of the run. An empty or unknown code was already refused
    // above, so one call removes at most one route's credits.
    m_credits.removeIf([&](const QJsonObject &c) {
        return c.value(QStringLiteral("cod_vn")).toString() == user->cod_vn &&
               c.value(QStringLiteral("cod_ruta")).toString() == code;
    });
    // State 1 also when the route had no credits to remove.
    return answer(1, QString());
}

} // namespace demo
