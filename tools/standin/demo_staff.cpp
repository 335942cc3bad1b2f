// The demo server's answers for the employees and the collector tracking.
#include "demoserver.h"

namespace demo {

namespace {
// Sent by veryRastreo while a device's poll count is still at or below m_trackAfter after its
// latest tracking command.
const QString kSinRespuesta =
    QStringLiteral("El celular de la ruta aún no responde.+Verifique que Tesmar1 esté abierta y con internet.");
// Sent by veryRastreo when relay() has recorded no RASTREAR_COBRADOR command for the device at
// all.
const QString kSinComando = QStringLiteral("No se ha enviado el comando de rastreo a esta ruta.");
} // namespace

// Gives each company in m_companies three random employees and then adds the staff and tracking
// calls to m_table. It must run after buildTable, which replaces the whole table and would drop
// these five entries. Its seed is derived from options.seed (seed 1 gives 38), so its draws differ
// from those of generate.
void DemoServer::setupStaff(const GeneratorOptions &options)
{
    // A few employees per company, so that the list is not empty at start.
    SeededRandom rng(options.seed * 31 + 7);
    // Titles drawn for generated employees; an employee's rango is text, unlike a user's numeric
    // rango.
    const char *const puestos[] = {"Administrador(a)", "Supervisor(a)", "Secretario(a)", "Cobrador(a)", "Otro"};
    // m_nextEmpleado keeps rising across companies, so employee codes are unique over the whole
    // server, not per company.
    for (auto it = m_companies.cbegin(); it != m_companies.cend(); ++it) {
        QJsonArray list;
        for (int i = 0; i < 3; ++i) {
            QJsonObject e;
            e.insert(QStringLiteral("cod_empleado"), QString::number(m_nextEmpleado++));
            // Month 1..12 and day 1..28 are padded to two digits, so 3 and 7 give "2024-03-07";
            // capping the day at 28 keeps every month valid.
            e.insert(QStringLiteral("fecha_reg"), QStringLiteral("2024-%1-%2")
                                                      .arg(rng.between(1, 12), 2, 10, QLatin1Char('0'))
                                                      .arg(rng.between(1, 28), 2, 10, QLatin1Char('0')));
            e.insert(QStringLiteral("nom"), u8(rng.pick(kNombres)) + QLatin1Char(' ') + u8(rng.pick(kApellidos)));
            e.insert(QStringLiteral("dni"), QString::number(rng.between(10000000, 99999999)));
            // The phone number is "9" followed by eight digits, nine in all, like the eight-digit
            // dni above.
            e.insert(QStringLiteral("cel"), QStringLiteral("9") + QString::number(rng.between(10000000, 99999999)));
            e.insert(QStringLiteral("rango"), u8(rng.pick(puestos)));
            e.insert(QStringLiteral("sueldo"), QString::number(rng.between(900, 3000)));
            list.append(e);
        }
        // Inserting replaces any list already stored for the company.
        m_employees.insert(it.key(), list);
    }
    // These are the "class/function" keys that api() looks up; class "rutas" with function
    // "VeryRastreo" reaches veryRastreo.
    m_table.insert(QStringLiteral("usuarios/listEmpleados"), &DemoServer::listEmpleados);
    m_table.insert(QStringLiteral("usuarios/addEmpleado"), &DemoServer::addEmpleado);
    m_table.insert(QStringLiteral("usuarios/BorraEmpleado"), &DemoServer::borraEmpleado);
    m_table.insert(QStringLiteral("rutas/getTokenFBM"), &DemoServer::getTokenFBM);
    m_table.insert(QStringLiteral("rutas/VeryRastreo"), &DemoServer::veryRastreo);
}

void DemoServer::installStaff(standin::Server &server)
{
    // Staff calls arrive through /api.php and m_table, so no path of their own is registered.
    Q_UNUSED(server);
}

standin::Reply DemoServer::employeeList(const QString &cod_vn)
{
    QJsonObject o;
    // The employee array is compacted and Base64-encoded into a string field, and the object then
    // goes through b64Value, so clients decode twice. A company with no stored list yields an
    // empty array.
    o.insert(QStringLiteral("list"), QString::fromStdString(standin::b64(compact(m_employees.value(cod_vn)))));
    return answer(1, QString(), b64Value(compact(o)));
}

standin::Reply DemoServer::listEmpleados(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    return employeeList(user->cod_vn);
}

standin::Reply DemoServer::addEmpleado(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    // Only rango 1 users may add or remove employees; reading the list needs just a login.
    if (user->rango != 1)
        return answer(0, kNotAdmin);
    // Only the name is trimmed. The other fields are stored as sent and may be empty.
    const QString nom = text(params.value(QStringLiteral("nom"))).trimmed();
    const QString fecha = text(params.value(QStringLiteral("fecha")));
    if (nom.isEmpty())
        return answer(0, QStringLiteral("El nombre del empleado es requerido."));
    if (fecha.isEmpty())
        return answer(0, QStringLiteral("La fecha de ingreso es requerida."));
    QJsonObject e;
    // The same counter as the seeded employees, so a new code never repeats a generated one.
    e.insert(QStringLiteral("cod_empleado"), QString::number(m_nextEmpleado++));
    e.insert(QStringLiteral("fecha_reg"), fecha);
    e.insert(QStringLiteral("nom"), nom);
    e.insert(QStringLiteral("dni"), text(params.value(QStringLiteral("dni"))));
    e.insert(QStringLiteral("cel"), text(params.value(QStringLiteral("cel"))));
    e.insert(QStringLiteral("rango"), text(params.value(QStringLiteral("rango"))));
    e.insert(QStringLiteral("sueldo"), text(params.value(QStringLiteral("sueldo"))));
    // The subscript creates an empty list for a company that had none, and the record is appended
    // to the stored list in place.
    QJsonArray &list = m_employees[user->cod_vn];
    list.append(e);
    // Answers with the whole updated list, in the same form as listEmpleados.
    return employeeList(user->cod_vn);
}

standin::Reply DemoServer::borraEmpleado(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    if (user->rango != 1)
        return answer(0, kNotAdmin);
    const QString code = text(params.value(QStringLiteral("cod_empleado")));
    // Codes are compared as text, and only the first match is removed; an unknown code changes
    // nothing and is refused.
    QJsonArray &list = m_employees[user->cod_vn];
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (text(list.at(i).toObject().value(QStringLiteral("cod_empleado"))) == code) {
            list.removeAt(i);
            return employeeList(user->cod_vn);
        }
    }
    return answer(0, QStringLiteral("El empleado no existe."));
}

DemoRoute *DemoServer::routeByDevice(const DemoUser &user, const QString &cod_reg)
{
    // An empty code returns at once, so it can never select a route.
    if (cod_reg.isEmpty())
        return nullptr;
    // Only routes the user may see are searched, so a basic user cannot reach another route's
    // device.
    for (DemoRoute *r : routesOf(user))
        if (text(r->acceso.value(QStringLiteral("cod_reg"))) == cod_reg)
            return r;
    return nullptr;
}

standin::Reply DemoServer::getTokenFBM(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    const QString cod_reg = text(params.value(QStringLiteral("cod_reg")));
    if (!routeByDevice(*user, cod_reg))
        return answer(0, kNoRoute);
    QJsonObject o;
    // e.g. "REG-5001-1234" gives "fbm-REG-5001-1234".
    o.insert(QStringLiteral("token"), QStringLiteral("fbm-") + cod_reg);
    return answer(1, QString(), b64Value(compact(o)));
}

// The device answers a set number of status requests after each tracking
// command with a refusal (its text holds '+' as line breaks), then its
// position; without a command it never reports.
standin::Reply DemoServer::veryRastreo(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    const QString cod_reg = text(params.value(QStringLiteral("cod_reg")));
    const DemoRoute *route = routeByDevice(*user, cod_reg);
    if (!route)
        return answer(0, kNoRoute);
    // Counts every RASTREAR_COBRADOR command that relay() recorded for this device, so each new
    // command raises the count by one.
    int commands = 0;
    for (const RelayCommand &c : m_relay)
        if (c.funcion == QLatin1String("RASTREAR_COBRADOR") &&
            text(c.parametros.value(QStringLiteral("cod_reg"))) == cod_reg)
            ++commands;
    if (commands == 0)
        return answer(0, kSinComando);
    // A count unlike the stored one means a new command arrived, and the poll counter restarts at
    // 0. The first command always differs, since an unknown device reads as 0 and a count of 0 was
    // refused above.
    if (commands != m_trackCommands.value(cod_reg)) {
        m_trackCommands.insert(cod_reg, commands);
        m_trackPolls.insert(cod_reg, 0);
    }
    // With m_trackAfter 2, polls 1 and 2 get kSinRespuesta and poll 3 onward gets the position,
    // until another command restarts the count.
    const int polls = m_trackPolls.value(cod_reg) + 1;
    m_trackPolls.insert(cod_reg, polls);
    if (polls <= m_trackAfter)
        return answer(0, kSinRespuesta);
    // A position near the middle of the city, moved a little per route.
    const uint h = qHash(route->cod_ruta) % 1000;
    QJsonObject gps;
    gps.insert(QStringLiteral("gps_lat"), QString::number(-12.0464 + h / 100000.0, 'f', 6));
    gps.insert(QStringLiteral("gps_log"), QString::number(-77.0428 - h / 100000.0, 'f', 6));
    QJsonObject o;
    // Encoded like the employee list: the inner object is Base64 inside a string, and the outer
    // one goes through b64Value.
    o.insert(QStringLiteral("gps"), QString::fromStdString(standin::b64(compact(gps))));
    return answer(1, QString(), b64Value(compact(o)));
}

} // namespace demo
