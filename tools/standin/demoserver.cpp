/*
 * Answers a client application's HTTP calls from in-memory data that is loaded from a data folder
 * and then grown by a seeded generator. The constructor reads users.json, modulos.json,
 * videos.json, the two HTML texts and the optional rutas.json, then generates routes, builds
 * m_table and runs each data kind's setup, in that order, because later steps read what earlier
 * ones filled. install maps paths to handlers. /api.php decodes data_json, refuses outdated
 * clients and dispatches "class/function" through m_table under m_mutex, while the platform and
 * relay paths decode their own Base64 envelopes. Handlers authenticate by address and password on
 * every call and change m_users, m_routes and m_companies in place, and relay() records commands
 * that the tracking call later counts.
 */
#include "demoserver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace demo {

namespace {

// The route's value under a ranking criterion; nothing for an unknown one.
std::optional<qint64> rankingValue(const DemoRoute &r, const QString &criterio)
{
    // "NO BATALLAR" ranks by the same abonos figure as "ABONOS". Names must match exactly, case
    // included, so "abonos" is unknown.
    if (criterio == QLatin1String("ABONOS") || criterio == QLatin1String("NO BATALLAR"))
        return r.abonos;
    if (criterio == QLatin1String("COBRO"))
        return r.cobro;
    // QStringLiteral reads the accented letter as UTF-8 text; a Latin-1 view of the same source
    // bytes would see two characters and never match.
    if (criterio == QStringLiteral("CRÉDITOS"))
        return r.creditos;
    if (criterio == QLatin1String("UTILIDAD"))
        return r.utilidad;
    if (criterio == QLatin1String("CAPITAL"))
        return r.capital;
    // getRutas treats a missing value as an invalid criterion and refuses the call.
    return std::nullopt;
}

} // namespace

// ------------------------------------------------------------ generator

std::uint64_t SeededRandom::next()
{
    // Each call adds a fixed step to m_state and then scrambles the sum with shifts, xors and
    // multiplies. The same starting seed therefore gives the same sequence on every run, which
    // keeps generated data repeatable. Unsigned arithmetic wraps, so the additions and multiplies
    // never overflow.
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::int64_t SeededRandom::between(std::int64_t low, std::int64_t high)
{
    // An empty or reversed range returns low rather than taking a modulus by a zero or wrapped
    // span: between(5, 5) gives 5 and between(9, 2) gives 9.
    if (high <= low)
        return low;
    // Both bounds are inclusive. For between(1, 12) the span is 12, so next() % 12 lies in 0..11
    // and the result lies in 1..12.
    const std::uint64_t span = static_cast<std::uint64_t>(high - low) + 1;
    return low + static_cast<std::int64_t>(next() % span);
}

// ---------------------------------------------------------------- loading

DemoServer::DemoServer(const QString &dataDir, const GeneratorOptions &generateOptions)
{
    const QJsonDocument users = readJson(dataDir, QStringLiteral("users.json"));
    const QJsonArray list = users.object().value(QStringLiteral("usuarios")).toArray();
    // A missing or empty "usuarios" array stops construction with DataError naming the file, so
    // the server never starts without a user.
    if (list.isEmpty())
        throw DataError(QDir(dataDir).filePath(QStringLiteral("users.json")).toStdString() +
                        ": no \"usuarios\" array with at least one user");
    for (const QJsonValue &u : list) {
        const QJsonObject o = u.toObject();
        // Every user must carry these six keys. state, fecha_reg, modulos and rutas may be left
        // out.
        for (const char *key : {"cod_vn", "cod_user", "correo", "nom_em", "pass", "rango"}) {
            if (!o.contains(QLatin1String(key)))
                throw DataError("users.json: a user lacks \"" + std::string(key) + "\"");
        }
        DemoUser user;
        user.cod_vn = text(o.value(QStringLiteral("cod_vn")));
        user.cod_user = text(o.value(QStringLiteral("cod_user")));
        user.correo = text(o.value(QStringLiteral("correo")));
        user.pass = text(o.value(QStringLiteral("pass")));
        user.rango = number(o.value(QStringLiteral("rango")), 2);
        user.state = number(o.value(QStringLiteral("state")), 1);
        user.fecha_reg = text(o.value(QStringLiteral("fecha_reg")));
        for (const QJsonValue &m : o.value(QStringLiteral("modulos")).toArray())
            user.modulos.append(text(m));
        for (const QJsonValue &r : o.value(QStringLiteral("rutas")).toArray())
            user.rutas.insert(text(r));
        // The first user listed for a company fixes the company's name; the nom_em of later users
        // of that company is ignored.
        if (!m_companies.contains(user.cod_vn))
            m_companies.insert(user.cod_vn, o.value(QStringLiteral("nom_em")).toString());
        // m_nextUser ends one past the highest cod_user read, e.g. codes 3 and 7 give 8, so
        // addUser does not hand out a code that was loaded.
        m_nextUser = std::max(m_nextUser, number(o.value(QStringLiteral("cod_user")), 0) + 1);
        m_users.append(user);
    }

    const QJsonDocument modules = readJson(dataDir, QStringLiteral("modulos.json"));
    // Both catalogues must be JSON arrays; an object at the top level aborts construction.
    if (!modules.isArray())
        throw DataError("modulos.json: not a JSON array");
    m_modules = modules.array();

    const QJsonDocument videos = readJson(dataDir, QStringLiteral("videos.json"));
    if (!videos.isArray())
        throw DataError("videos.json: not a JSON array");
    m_videos = videos.array();

    m_notas = readFile(dataDir, QStringLiteral("notas.html"));
    m_condi = readFile(dataDir, QStringLiteral("condi.html"));

    // The order matters. loadRoutes fills m_permissions before generate copies their defaults into
    // new routes. buildTable assigns m_table wholesale, so it must come before the setup calls
    // that insert their own entries. setupStaff walks m_companies, which the user loop filled.
    loadRoutes(dataDir);
    generate(generateOptions);
    buildTable();
    setupClients(generateOptions);
    setupDetail(generateOptions);
    setupMovements(generateOptions);
    setupReports(generateOptions);
    setupStaff(generateOptions);
    setupBackups(generateOptions);
}

// rutas.json: the permission catalogue and the routes. A folder without it
// has no routes (the generator may still add some).
void DemoServer::loadRoutes(const QString &dataDir)
{
    // Without the file, m_permissions and m_routes stay empty; a file that exists is handed to
    // readJson like the required ones.
    if (!QFile::exists(QDir(dataDir).filePath(QStringLiteral("rutas.json"))))
        return;
    const QJsonObject doc = readJson(dataDir, QStringLiteral("rutas.json")).object();
    // The permission catalogue is read before the routes so that each route can take every
    // column's default below.
    m_permissions = doc.value(QStringLiteral("permisos")).toArray();
    for (const QJsonValue &v : doc.value(QStringLiteral("rutas")).toArray()) {
        const QJsonObject o = v.toObject();
        DemoRoute r;
        r.cod_vn = text(o.value(QStringLiteral("cod_vn")));
        r.cod_ruta = text(o.value(QStringLiteral("cod_ruta")));
        r.nom_ruta = text(o.value(QStringLiteral("nom_ruta")));
        // A route missing any of these three names aborts loading; the other fields fall back to
        // empty or 0.
        if (r.cod_vn.isEmpty() || r.cod_ruta.isEmpty() || r.nom_ruta.isEmpty())
            throw DataError("rutas.json: a route lacks cod_vn, cod_ruta or nom_ruta");
        r.cobrador = text(o.value(QStringLiteral("cobrador")));
        r.acceso = o.value(QStringLiteral("acceso")).toObject();
        r.fecha_reg = text(o.value(QStringLiteral("fecha_reg")));
        r.fecha_repor = text(o.value(QStringLiteral("fecha_repor")));
        r.clientes = wholeNumber(o.value(QStringLiteral("clientes")), 0);
        r.capital = wholeNumber(o.value(QStringLiteral("capital")), 0);
        r.caja = wholeNumber(o.value(QStringLiteral("caja")), 0);
        r.abonos = wholeNumber(o.value(QStringLiteral("abonos")), 0);
        r.cobro = wholeNumber(o.value(QStringLiteral("cobro")), 0);
        r.creditos = wholeNumber(o.value(QStringLiteral("creditos")), 0);
        r.utilidad = wholeNumber(o.value(QStringLiteral("utilidad")), 0);
        // Each route gets one entry per catalogue column, set to its "defecto" value, so
        // getPermisos finds a value for every column.
        for (const QJsonValue &p : std::as_const(m_permissions)) {
            const QJsonObject per = p.toObject();
            r.permisos.insert(text(per.value(QStringLiteral("col"))), wholeNumber(per.value(QStringLiteral("defecto")), 0));
        }
        m_routes.append(r);
    }
}

// Generated routes for the first user's company, each with a collector, an
// access record and figures; every third is granted to each basic user of
// the company in turn. Later data kinds grow the same way from the same seed.
void DemoServer::generate(const GeneratorOptions &options)
{
    // A zero or negative route count, or no users to own the routes, leaves the loaded data as it
    // is.
    if (options.routes <= 0 || m_users.isEmpty())
        return;
    SeededRandom rng(options.seed);
    // All generated routes go to the first user's company. basics holds pointers into m_users,
    // which is not resized in this function, for that company's users whose rango is not 1.
    const QString vn = m_users.first().cod_vn;
    QList<DemoUser *> basics;
    for (DemoUser &u : m_users)
        if (u.cod_vn == vn && u.rango != 1)
            basics.append(&u);
    for (int i = 0; i < options.routes; ++i) {
        DemoRoute r;
        r.cod_vn = vn;
        // Codes count up from 5001, so route i = 0 is "5001" and i = 4 is "5005".
        r.cod_ruta = QString::number(5001 + i);
        r.nom_ruta = u8(rng.pick(kZonas)) + QStringLiteral(" %1").arg(i + 1);
        r.cobrador = u8(rng.pick(kNombres)) + QLatin1Char(' ') + u8(rng.pick(kApellidos));
        r.acceso.insert(QStringLiteral("correo"), QStringLiteral("ruta%1@rutas.example.com").arg(r.cod_ruta));
        r.acceso.insert(QStringLiteral("pass"), QStringLiteral("clave-%1").arg(rng.between(100000, 999999)));
        // cod_reg, e.g. "REG-5001-4321", is the device code that getTokenFBM, veryRastreo,
        // setPassRutas and relay commands match on.
        r.acceso.insert(QStringLiteral("cod_reg"), QStringLiteral("REG-%1-%2").arg(r.cod_ruta).arg(rng.between(1000, 9999)));
        r.acceso.insert(QStringLiteral("version_nombre"), QStringLiteral("Tesmar1 9.%1").arg(rng.between(0, 4)));
        r.fecha_reg = QStringLiteral("2024-%1-%2").arg(rng.between(1, 12), 2, 10, QLatin1Char('0')).arg(rng.between(1, 28), 2, 10, QLatin1Char('0'));
        r.fecha_repor = QStringLiteral("2026-12-%1").arg(rng.between(1, 13), 2, 10, QLatin1Char('0'));
        r.clientes = rng.between(20, 400);
        r.capital = rng.between(1000, 90000) * 1000;
        r.caja = rng.between(0, 5000) * 500;
        // clientes is at least 20, so the range 10..clientes is never reversed.
        r.abonos = rng.between(10, r.clientes);
        r.cobro = rng.between(100, 9000) * 1000;
        r.creditos = rng.between(0, 40);
        // utilidad can be negative, from -200000 up to 3000000.
        r.utilidad = rng.between(-200, 3000) * 1000;
        for (const QJsonValue &p : std::as_const(m_permissions)) {
            const QJsonObject per = p.toObject();
            r.permisos.insert(text(per.value(QStringLiteral("col"))), wholeNumber(per.value(QStringLiteral("defecto")), 0));
        }
        // Only every third route is granted. With two basics, routes i = 0, 3, 6, 9 go to basics
        // 0, 1, 0, 1; the rest are seen only by rango 1 users.
        if (!basics.isEmpty() && i % 3 == 0)
            basics.at((i / 3) % basics.size())->rutas.insert(r.cod_ruta);
        m_routes.append(r);
    }
}

void DemoServer::buildTable()
{
    // Assigning the list replaces the whole table and drops any entry inserted earlier.
    m_table = {
        {QStringLiteral("accesos/login"), &DemoServer::login},
        {QStringLiteral("accesos/menu"), &DemoServer::menu},
        {QStringLiteral("accesos/RegistrarEm"), &DemoServer::registrar},
        {QStringLiteral("accesos/RecuperarPass"), &DemoServer::recuperar},
        {QStringLiteral("usuarios/setNomEmpresa"), &DemoServer::setNomEmpresa},
        {QStringLiteral("rutas/getRutas"), &DemoServer::getRutas},
        {QStringLiteral("rutas/getInfoRuta"), &DemoServer::getInfoRuta},
        {QStringLiteral("rutas/getPermisos"), &DemoServer::getPermisos},
        {QStringLiteral("rutas/setPer"), &DemoServer::setPer},
        {QStringLiteral("rutas/setPassRutas"), &DemoServer::setPassRutas},
        {QStringLiteral("usuarios/ObtenerUsuarios"), &DemoServer::obtenerUsuarios},
        {QStringLiteral("usuarios/addUser"), &DemoServer::addUser},
        {QStringLiteral("usuarios/delUser"), &DemoServer::delUser},
        {QStringLiteral("usuarios/cambiarPass"), &DemoServer::cambiarPass},
        {QStringLiteral("usuarios/reenviaMensaje"), &DemoServer::reenviaMensaje},
        {QStringLiteral("usuarios/ObtenerModulos"), &DemoServer::obtenerModulos},
        {QStringLiteral("usuarios/obtenerRutas"), &DemoServer::obtenerRutasUsuario},
        {QStringLiteral("usuarios/setModulos"), &DemoServer::setModulos},
        {QStringLiteral("usuarios/setRutas"), &DemoServer::setRutas},
    };
}

QStringList DemoServer::handledCalls() const
{
    // Keys are sorted so the list comes out in a stable order.
    QStringList out = m_table.keys();
    out.sort();
    return out;
}

void DemoServer::install(standin::Server &server)
{
    // Each lambda captures this, so every path works on this object's shared lists.
    server.on("/api.php", [this](const standin::Request &r) { return api(r); });
    server.on("/config_server.php", [this](const standin::Request &r) { return configServer(r); });
    server.on("/condi.php", [this](const standin::Request &r) { return condi(r); });
    server.on("/tesmar1/apiRes_general2.php", [this](const standin::Request &r) { return platform(r); });
    server.on("/noty", [this](const standin::Request &r) { return relay(r); });
    server.on("/demo/relay", [this](const standin::Request &r) { return relayLog(r); });
    // Each data kind registers its own extra paths; installStaff registers none.
    installClients(server);
    installDetail(server);
    installMovements(server);
    installReports(server);
    installStaff(server);
    installBackups(server);
    installUsers(server);
}

QString DemoServer::unavailableText(const QString &cls, const QString &function)
{
    return QStringLiteral("Función no disponible en el servidor de demostración: ") + cls + QLatin1Char('/') + function;
}

void DemoServer::logLine(const std::string &line) const
{
    // m_quiet silences every log line, including the per-call lines of api and platform.
    if (!m_quiet)
        std::fprintf(stderr, "%s\n", line.c_str());
}

// ------------------------------------------------------------ state reads

DemoUser *DemoServer::authenticate(const QJsonObject &params)
{
    // The address is trimmed and compared case-insensitively, and the password must match exactly.
    // The first matching user wins.
    const QString wanted = text(params.value(QStringLiteral("correo"))).trimmed();
    const QString pass = text(params.value(QStringLiteral("pass")));
    for (DemoUser &u : m_users) {
        if (u.correo.compare(wanted, Qt::CaseInsensitive) == 0 && u.pass == pass)
            return &u;
    }
    return nullptr;
}

DemoUser *DemoServer::userByCode(const QString &cod_vn, const QString &cod_user)
{
    // Users are found only within the given company, so a code from another company gives null.
    for (DemoUser &u : m_users)
        if (u.cod_vn == cod_vn && u.cod_user == cod_user)
            return &u;
    return nullptr;
}

QList<DemoRoute *> DemoServer::routesOf(const DemoUser &user)
{
    QList<DemoRoute *> out;
    // A rango 1 user sees every route of the company, and others only the codes in their rutas.
    // The pointers point into m_routes and stay valid only while that list is not grown or shrunk.
    for (DemoRoute &r : m_routes)
        if (r.cod_vn == user.cod_vn && (user.rango == 1 || user.rutas.contains(r.cod_ruta)))
            out.append(&r);
    return out;
}

DemoRoute *DemoServer::visibleRoute(const DemoUser &user, const QString &cod_ruta)
{
    // Returns null both for an unknown code and for a route the user may not see, so handlers
    // answer kNoRoute either way.
    for (DemoRoute *r : routesOf(user))
        if (r->cod_ruta == cod_ruta)
            return r;
    return nullptr;
}

QJsonObject DemoServer::userRecord(const DemoUser &user) const
{
    QJsonObject record;
    record.insert(QStringLiteral("cod_vn"), user.cod_vn);
    record.insert(QStringLiteral("cod_user"), user.cod_user);
    record.insert(QStringLiteral("correo"), user.correo);
    // The name comes from m_companies, so a rename by setNomEmpresa shows in the next login.
    record.insert(QStringLiteral("nom_em"), m_companies.value(user.cod_vn));
    record.insert(QStringLiteral("pass"), user.pass);
    record.insert(QStringLiteral("rango"), user.rango);
    return record;
}

// ------------------------------------------------------------------ /api.php

standin::Reply DemoServer::api(const standin::Request &req)
{
    // data_json is a raw form field and must parse to a JSON object; an array or broken text is
    // refused.
    const std::string json = rawField(req, "data_json");
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (!doc.isObject()) {
        logLine("api.php: unreadable data_json");
        return answer(0, kBadRequest);
    }
    const QJsonObject request = doc.object();
    const QString cls = text(request.value(QStringLiteral("class")));
    const QString function = text(request.value(QStringLiteral("function")));
    const QJsonObject params = request.value(QStringLiteral("parametros")).toObject();
    const int version = number(request.value(QStringLiteral("VORN_VERSION")), 0);

    standin::Reply result;
    // The key joins class and function, e.g. class "usuarios" and function "addUser" give
    // "usuarios/addUser".
    const Handler handler = m_table.value(cls + QLatin1Char('/') + function, nullptr);
    // A client below kCurrentVersion is refused before dispatch, even for a call the table knows.
    if (version < kCurrentVersion) {
        result = answer(0, kOutdated);
    } else if (handler) {
        // Handlers run one at a time under m_mutex because they read and change the shared user,
        // route and company lists.
        std::lock_guard lock(m_mutex);
        result = (this->*handler)(params);
    } else {
        result = answer(0, unavailableText(cls, function));
    }

    // Used only for the log line: a body that starts with {"state":0 counts as refused. rfind at
    // position 0 tests for a prefix.
    const bool refused = result.body.rfind("{\"state\":0", 0) == 0;
    logLine("api.php " + cls.toStdString() + "/" + function.toStdString() + (refused ? " -> refused" : " -> ok"));
    return result;
}

standin::Reply DemoServer::login(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    return answer(1, QString(), b64Value(compact(userRecord(*user))));
}

standin::Reply DemoServer::menu(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    // cod_user is optional and is checked against the address only when it is sent.
    if (params.contains(QStringLiteral("cod_user")) && text(params.value(QStringLiteral("cod_user"))) != user->cod_user)
        return answer(0, QStringLiteral("El usuario no corresponde al correo."));

    QJsonArray list;
    // Rows keep catalogue order and include only the modules listed in the user's modulos.
    for (const QJsonValue &m : std::as_const(m_modules)) {
        const QJsonObject module = m.toObject();
        if (!user->modulos.contains(module.value(QStringLiteral("cod_mnu")).toString()))
            continue;
        QJsonObject row;
        row.insert(QStringLiteral("title"), module.value(QStringLiteral("title")));
        row.insert(QStringLiteral("info"), module.value(QStringLiteral("info")));
        row.insert(QStringLiteral("cod_mnu"), module.value(QStringLiteral("cod_mnu")));
        list.append(row);
    }
    return answer(1, QString(), b64Value(compact(list)));
}

standin::Reply DemoServer::registrar(const QJsonObject &params)
{
    const QString name = text(params.value(QStringLiteral("nom_em"))).trimmed();
    const QString correo = text(params.value(QStringLiteral("correo"))).trimmed();
    if (name.isEmpty() || correo.isEmpty())
        return answer(0, QStringLiteral("El nombre de la empresa y el correo son requeridos."));
    if (!correo.contains(QLatin1Char('@')))
        return answer(0, QStringLiteral("El correo no es válido."));
    // The demo sends no message and keeps no new company.
    return answer(1, QString());
}

standin::Reply DemoServer::recuperar(const QJsonObject &params)
{
    const QString correo = text(params.value(QStringLiteral("correo"))).trimmed();
    // No login is needed; the call only reports whether the address is registered.
    for (const DemoUser &u : std::as_const(m_users)) {
        if (u.correo.compare(correo, Qt::CaseInsensitive) == 0)
            return answer(1, QString());
    }
    return answer(0, QStringLiteral("El correo no está registrado."));
}

standin::Reply DemoServer::setNomEmpresa(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    if (text(params.value(QStringLiteral("cod_vn"))) != user->cod_vn)
        return answer(0, QStringLiteral("La empresa no corresponde al usuario."));
    const QString name = text(params.value(QStringLiteral("nom_em"))).trimmed();
    if (name.isEmpty())
        return answer(0, QStringLiteral("El nombre de la empresa es requerido."));
    // The new name shows to every user of the company through userRecord.
    m_companies.insert(user->cod_vn, name);
    return answer(1, QString());
}

// ------------------------------------------------------------ class rutas

standin::Reply DemoServer::getRutas(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    // Both codes must belong to the authenticated user.
    if (text(params.value(QStringLiteral("cod_user"))) != user->cod_user ||
        text(params.value(QStringLiteral("cod_vn"))) != user->cod_vn)
        return answer(0, QStringLiteral("El usuario no corresponde al correo."));
    const QString criterio = text(params.value(QStringLiteral("batalla")));
    QJsonArray list;
    // The criterion is checked inside the loop. A user with no visible routes gets an empty list
    // for any criterion, while one with routes is refused outright for an unknown criterion.
    for (const DemoRoute *r : routesOf(*user)) {
        const auto value = rankingValue(*r, criterio);
        if (!value)
            return answer(0, QStringLiteral("Criterio de batalla no válido: ") + criterio);
        QJsonObject o;
        // info carries the route's whole access record as JSON text, password and device code
        // included.
        o.insert(QStringLiteral("info"), jsonText(r->acceso));
        o.insert(QStringLiteral("nom_ruta"), r->nom_ruta);
        o.insert(QStringLiteral("cod_ruta"), r->cod_ruta);
        o.insert(QStringLiteral("batalla"), double(*value));
        list.append(o);
    }
    return answer(1, QString(), b64Value(compact(list)));
}

standin::Reply DemoServer::getInfoRuta(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    const DemoRoute *r = visibleRoute(*user, text(params.value(QStringLiteral("cod_ruta"))));
    if (!r)
        return answer(0, kNoRoute);
    QJsonObject o;
    o.insert(QStringLiteral("cod_ruta"), r->cod_ruta);
    o.insert(QStringLiteral("nom_ruta"), r->nom_ruta);
    o.insert(QStringLiteral("cobrador"), r->cobrador);
    o.insert(QStringLiteral("fecha_reg"), r->fecha_reg);
    o.insert(QStringLiteral("fecha_repor"), r->fecha_repor);
    o.insert(QStringLiteral("clientes"), double(r->clientes));
    o.insert(QStringLiteral("capital"), double(r->capital));
    o.insert(QStringLiteral("caja"), double(r->caja));
    o.insert(QStringLiteral("correo"), r->acceso.value(QStringLiteral("correo")));
    return answer(1, QString(), b64Value(compact(o)));
}

standin::Reply DemoServer::getPermisos(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    const DemoRoute *r = visibleRoute(*user, text(params.value(QStringLiteral("cod_ruta"))));
    if (!r)
        return answer(0, kNoRoute);
    QJsonArray list;
    for (const QJsonValue &p : std::as_const(m_permissions)) {
        const QJsonObject per = p.toObject();
        const QString col = text(per.value(QStringLiteral("col")));
        QJsonObject o;
        o.insert(QStringLiteral("orden"), per.value(QStringLiteral("orden")));
        o.insert(QStringLiteral("nom"), per.value(QStringLiteral("nom")));
        o.insert(QStringLiteral("descrip"), per.value(QStringLiteral("descrip")));
        o.insert(QStringLiteral("tipo"), per.value(QStringLiteral("tipo")));
        // STATE is the route's own value for the column, which setPer changes.
        o.insert(QStringLiteral("STATE"), double(r->permisos.value(col)));
        o.insert(QStringLiteral("col"), col);
        list.append(o);
    }
    return answer(1, QString(), b64Value(compact(list)));
}

// Sets one permission of several routes; every route must be the user's and
// the column known, else nothing changes.
standin::Reply DemoServer::setPer(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    // codes_rutas is JSON text holding an array, e.g. "[\"5001\",\"5004\"]"; anything else, or an
    // empty array, is refused.
    const QJsonDocument codes = QJsonDocument::fromJson(text(params.value(QStringLiteral("codes_rutas"))).toUtf8());
    if (!codes.isArray() || codes.array().isEmpty())
        return answer(0, QStringLiteral("No se indicaron rutas."));
    const QString col = text(params.value(QStringLiteral("colp")));
    bool known = false;
    for (const QJsonValue &p : std::as_const(m_permissions))
        known = known || text(p.toObject().value(QStringLiteral("col"))) == col;
    if (!known)
        return answer(0, QStringLiteral("Permiso desconocido: ") + col);
    bool isNumber = false;
    // The value must read as a whole number: "3" passes, while "abc" or an empty text is refused.
    const qint64 value = text(params.value(QStringLiteral("new_valor"))).toLongLong(&isNumber);
    if (!isNumber)
        return answer(0, QStringLiteral("El valor del permiso no es un número."));
    // Every code is resolved before anything is written, so one unknown or hidden route leaves all
    // routes untouched. A code listed twice just writes twice.
    QList<DemoRoute *> targets;
    for (const QJsonValue &c : codes.array()) {
        DemoRoute *r = visibleRoute(*user, text(c));
        if (!r)
            return answer(0, kNoRoute);
        targets.append(r);
    }
    for (DemoRoute *r : targets)
        r->permisos.insert(col, value);
    return answer(1, QString());
}

standin::Reply DemoServer::setPassRutas(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    const QString correo2 = text(params.value(QStringLiteral("correo2")));
    const QString cod_reg = text(params.value(QStringLiteral("cod_reg")));
    const QString pass2 = text(params.value(QStringLiteral("pass2")));
    // A blank password is refused, but the one stored is kept untrimmed.
    if (pass2.trimmed().isEmpty())
        return answer(0, QStringLiteral("La nueva clave es requerida."));
    for (DemoRoute *r : routesOf(*user)) {
        // A route is picked only when both its access address and its device code match, among the
        // routes the caller sees; the first such route gets the new password.
        if (text(r->acceso.value(QStringLiteral("correo"))) == correo2 &&
            text(r->acceso.value(QStringLiteral("cod_reg"))) == cod_reg) {
            r->acceso.insert(QStringLiteral("pass"), pass2);
            return answer(1, QString());
        }
    }
    return answer(0, kNoRoute);
}

// --------------------------------------------------------- class usuarios

standin::Reply DemoServer::obtenerUsuarios(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    // Only rango 1 users may list users, and the list, passwords and state included, covers just
    // their own company.
    if (user->rango != 1)
        return answer(0, kNotAdmin);
    QJsonArray list;
    for (const DemoUser &u : std::as_const(m_users)) {
        if (u.cod_vn != user->cod_vn)
            continue;
        QJsonObject o;
        o.insert(QStringLiteral("cod_user"), u.cod_user);
        o.insert(QStringLiteral("correo"), u.correo);
        o.insert(QStringLiteral("pass"), u.pass);
        o.insert(QStringLiteral("rango"), u.rango);
        o.insert(QStringLiteral("state"), u.state);
        o.insert(QStringLiteral("fecha_reg"), u.fecha_reg);
        list.append(o);
    }
    return answer(1, QString(), b64Value(compact(list)));
}

standin::Reply DemoServer::addUser(const QJsonObject &params)
{
    const DemoUser *admin = authenticate(params);
    if (!admin)
        return answer(0, kWrongLogin);
    if (admin->rango != 1)
        return answer(0, kNotAdmin);
    const QString correo = text(params.value(QStringLiteral("new_correo"))).trimmed();
    const QString pass = text(params.value(QStringLiteral("new_pass")));
    if (!correo.contains(QLatin1Char('@')))
        return answer(0, QStringLiteral("El correo no es válido."));
    if (pass.trimmed().isEmpty())
        return answer(0, QStringLiteral("La clave es requerida."));
    // Addresses must be unique across all companies, case ignored.
    for (const DemoUser &u : std::as_const(m_users))
        if (u.correo.compare(correo, Qt::CaseInsensitive) == 0)
            return answer(0, QStringLiteral("El correo ya está registrado."));
    DemoUser u;
    u.cod_vn = admin->cod_vn;
    u.cod_user = QString::number(m_nextUser++);
    u.correo = correo;
    u.pass = pass;
    // Only an exact 1 makes the new user an administrator; any other value, or none, gives 0.
    u.rango = number(params.value(QStringLiteral("rango")), 0) == 1 ? 1 : 0;
    // The new user stays inactive until /demo/activar sets state 1; logActivation prints that
    // path.
    u.state = 0;
    u.fecha_reg = QStringLiteral("2026-12-14");
    m_users.append(u);
    logActivation(u);
    return answer(1, QString());
}

standin::Reply DemoServer::delUser(const QJsonObject &params)
{
    const DemoUser *admin = authenticate(params);
    if (!admin)
        return answer(0, kWrongLogin);
    if (admin->rango != 1)
        return answer(0, kNotAdmin);
    const QString code = text(params.value(QStringLiteral("cod_user")));
    // Deleting one's own user is refused before any search.
    if (code == admin->cod_user)
        return answer(0, QStringLiteral("No puede eliminar su propio usuario."));
    // Only users of the administrator's company can be removed, and only the first match.
    for (qsizetype i = 0; i < m_users.size(); ++i) {
        if (m_users.at(i).cod_vn == admin->cod_vn && m_users.at(i).cod_user == code) {
            m_users.removeAt(i);
            return answer(1, QString());
        }
    }
    return answer(0, kNoUser);
}

standin::Reply DemoServer::cambiarPass(const QJsonObject &params)
{
    const DemoUser *caller = authenticate(params);
    if (!caller)
        return answer(0, kWrongLogin);
    const QString code = text(params.value(QStringLiteral("cod_user")));
    // A basic user may change only their own password, while a rango 1 user may change any
    // password in the company.
    if (caller->rango != 1 && code != caller->cod_user)
        return answer(0, kNotAdmin);
    const QString newpass = text(params.value(QStringLiteral("newpass")));
    if (newpass.trimmed().isEmpty())
        return answer(0, QStringLiteral("La nueva clave es requerida."));
    // The target is looked up within the caller's company only.
    DemoUser *u = userByCode(caller->cod_vn, code);
    if (!u)
        return answer(0, kNoUser);
    u->pass = newpass;
    return answer(1, QString());
}

standin::Reply DemoServer::reenviaMensaje(const QJsonObject &params)
{
    const DemoUser *caller = authenticate(params);
    if (!caller)
        return answer(0, kWrongLogin);
    const QString correo2 = text(params.value(QStringLiteral("correo2"))).trimmed();
    for (const DemoUser &u : std::as_const(m_users)) {
        // Any authenticated user may resend for an address in their company, but only while that
        // user is still inactive.
        if (u.cod_vn == caller->cod_vn && u.correo.compare(correo2, Qt::CaseInsensitive) == 0) {
            if (u.state == 1)
                return answer(0, QStringLiteral("El usuario ya está activo."));
            logActivation(u);
            return answer(1, QString());
        }
    }
    return answer(0, kNoUser);
}

// The modules of the catalogue, STATE 1 where granted to the caller (the
// request names no other user).
standin::Reply DemoServer::obtenerModulos(const QJsonObject &params)
{
    const DemoUser *caller = authenticate(params);
    if (!caller)
        return answer(0, kWrongLogin);
    QJsonArray list;
    for (const QJsonValue &m : std::as_const(m_modules)) {
        QJsonObject o = m.toObject();
        // Each row is a copy of the catalogue entry with STATE added: 1 when the caller holds the
        // module, else 0.
        o.insert(QStringLiteral("STATE"), caller->modulos.contains(o.value(QStringLiteral("cod_mnu")).toString()) ? 1 : 0);
        list.append(o);
    }
    return answer(1, QString(), b64Value(compact(list)));
}

// The company's routes, STATE 1 where granted to the named user.
standin::Reply DemoServer::obtenerRutasUsuario(const QJsonObject &params)
{
    const DemoUser *caller = authenticate(params);
    if (!caller)
        return answer(0, kWrongLogin);
    // There is no rango check here; the named user must only belong to the caller's company.
    const DemoUser *u = userByCode(caller->cod_vn, text(params.value(QStringLiteral("cod_user"))));
    if (!u)
        return answer(0, kNoUser);
    QJsonArray list;
    // Lists every route of the company, whatever the caller's rango, and marks the named user's
    // grants.
    for (const DemoRoute &r : std::as_const(m_routes)) {
        if (r.cod_vn != caller->cod_vn)
            continue;
        QJsonObject o;
        o.insert(QStringLiteral("nom_ruta"), r.nom_ruta);
        o.insert(QStringLiteral("cod_ruta"), r.cod_ruta);
        o.insert(QStringLiteral("STATE"), u->rutas.contains(r.cod_ruta) ? 1 : 0);
        list.append(o);
    }
    return answer(1, QString(), b64Value(compact(list)));
}

standin::Reply DemoServer::setModulos(const QJsonObject &params)
{
    const DemoUser *admin = authenticate(params);
    if (!admin)
        return answer(0, kWrongLogin);
    if (admin->rango != 1)
        return answer(0, kNotAdmin);
    DemoUser *u = userByCode(admin->cod_vn, text(params.value(QStringLiteral("cod_user"))));
    if (!u)
        return answer(0, kNoUser);
    const QString code = text(params.value(QStringLiteral("cod_mnu")));
    bool known = false;
    for (const QJsonValue &m : std::as_const(m_modules))
        known = known || m.toObject().value(QStringLiteral("cod_mnu")).toString() == code;
    if (!known)
        return answer(0, QStringLiteral("Módulo desconocido: ") + code);
    // Removing first keeps the code from appearing twice. asing 1 re-adds it at the end, and any
    // other value leaves it removed.
    u->modulos.removeAll(code);
    if (number(params.value(QStringLiteral("asing")), 0) == 1)
        u->modulos.append(code);
    return answer(1, QString());
}

standin::Reply DemoServer::setRutas(const QJsonObject &params)
{
    const DemoUser *admin = authenticate(params);
    if (!admin)
        return answer(0, kWrongLogin);
    if (admin->rango != 1)
        return answer(0, kNotAdmin);
    DemoUser *u = userByCode(admin->cod_vn, text(params.value(QStringLiteral("cod_user"))));
    if (!u)
        return answer(0, kNoUser);
    const QString code = text(params.value(QStringLiteral("cod_ruta")));
    bool known = false;
    for (const DemoRoute &r : std::as_const(m_routes))
        known = known || (r.cod_vn == admin->cod_vn && r.cod_ruta == code);
    if (!known)
        return answer(0, kNoRoute);
    if (number(params.value(QStringLiteral("asing")), 0) == 1)
        u->rutas.insert(code);
    else
        u->rutas.remove(code);
    return answer(1, QString());
}

// ------------------------------------------------- /config_server.php, /condi

standin::Reply DemoServer::configServer(const standin::Request &req)
{
    // coordenada comes from the form. When it is missing, the empty text matches neither action
    // and is refused.
    const auto it = req.form.find("coordenada");
    const std::string what = it == req.form.end() ? std::string() : it->second;
    logLine("config_server.php " + what);
    if (what == "conect_serv")
        return answer(1, QStringLiteral("Servidor de demostración activo."));
    if (what == "get_notas_version") {
        // The notes and version are compacted and Base64-encoded into version_data, then the outer
        // object goes through b64Value, so clients decode twice.
        QJsonObject notes;
        notes.insert(QStringLiteral("NOTAS"), QString::fromUtf8(m_notas));
        notes.insert(QStringLiteral("VERSION"), kCurrentVersion);
        QJsonObject data;
        data.insert(QStringLiteral("version_data"), QString::fromStdString(standin::b64(compact(notes))));
        return answer(1, QString(), b64Value(compact(data)));
    }
    return answer(0, kBadRequest);
}

standin::Reply DemoServer::condi(const standin::Request &)
{
    logLine("condi.php");
    // The terms page is sent as stored, with no JSON envelope.
    return reply(m_condi.toStdString());
}

// The relay: "method=" + Base64 of {funcion, parametros: Base64 of the
// command's parameters}. Both layers are decoded and the command recorded;
// the parameters hold a route's registration code, so only the command's
// name is logged. The answer is "ok" whatever came (the application does
// not read it).
standin::Reply DemoServer::relay(const standin::Request &req)
{
    const std::string method = rawField(req, "method");
    // Both Base64 layers are decoded before any check. A bad outer layer leaves funcion empty, and
    // a bad inner one fails the isObject test.
    const QJsonObject outer = QJsonDocument::fromJson(QByteArray::fromStdString(standin::unb64(method))).object();
    const QJsonValue inner = outer.value(QStringLiteral("parametros"));
    const QJsonDocument params =
        QJsonDocument::fromJson(QByteArray::fromStdString(standin::unb64(inner.toString().toStdString())));
    const QString funcion = outer.value(QStringLiteral("funcion")).toString();
    if (funcion.isEmpty() || !inner.isString() || !params.isObject()) {
        logLine("noty: undecodable command");
        return reply("ok", "text/plain; charset=UTF-8");
    }
    {
        // The lock covers only the append. veryRastreo reads m_relay under the same mutex through
        // api, so it sees either the whole command or none of it.
        std::lock_guard lock(m_mutex);
        m_relay.append(RelayCommand{funcion, params.object()});
    }
    logLine("noty " + funcion.toStdString());
    return reply("ok", "text/plain; charset=UTF-8");
}

QList<RelayCommand> DemoServer::relayCommands() const
{
    // Returns a copy taken under the lock, so relayLog builds its JSON without holding the mutex.
    std::lock_guard lock(m_mutex);
    return m_relay;
}

standin::Reply DemoServer::relayLog(const standin::Request &)
{
    QJsonArray list;
    for (const RelayCommand &c : relayCommands()) {
        QJsonObject o;
        o.insert(QStringLiteral("funcion"), c.funcion);
        o.insert(QStringLiteral("parametros"), c.parametros);
        list.append(o);
    }
    return reply(compact(list), "application/json");
}

// ------------------------------------------------------------ the platform

standin::Reply DemoServer::platform(const standin::Request &req)
{
    // Unlike answer(), the whole reply body here is the Base64 of a state, msj and dataResult
    // object.
    auto platformAnswer = [](int state, const QString &msj, const QJsonValue &dataResult) {
        QJsonObject o;
        o.insert(QStringLiteral("state"), state);
        o.insert(QStringLiteral("msj"), msj);
        o.insert(QStringLiteral("dataResult"), dataResult);
        return reply(standin::b64(compact(o)));
    };

    // post is Base64 of JSON that may be an array, whose first element is used, or an object.
    const QJsonDocument outer =
        QJsonDocument::fromJson(QByteArray::fromStdString(standin::unb64(rawField(req, "post"))));
    const QJsonObject envelope = outer.isArray() ? outer.array().at(0).toObject() : outer.object();
    // data_json inside the envelope is itself JSON text, again either an array (first element) or
    // an object.
    const QJsonDocument inner = QJsonDocument::fromJson(envelope.value(QStringLiteral("data_json")).toString().toUtf8());
    const QJsonObject request = inner.isArray() ? inner.array().at(0).toObject() : inner.object();
    // A failure at any decoding layer ends with an empty request and a state 0 answer.
    if (request.isEmpty()) {
        logLine("apiRes_general2.php: unreadable envelope");
        return platformAnswer(0, kBadRequest, QJsonValue());
    }
    const QString cls = text(request.value(QStringLiteral("cls")));
    const QString function = text(request.value(QStringLiteral("funcion")));
    logLine("apiRes_general2.php " + cls.toStdString() + "/" + function.toStdString());

    if (cls == QLatin1String("herramientas") && function == QLatin1String("VideosList")) {
        const int tp = number(request.value(QStringLiteral("tp")), 0);
        // Only video categories 1 and 2 exist; any other tp, or none, is refused.
        if (tp != 1 && tp != 2)
            return platformAnswer(0, QStringLiteral("Categoría de videos no válida."), QJsonValue());
        QJsonArray list;
        // Videos whose tp matches are kept in file order.
        for (const QJsonValue &v : m_videos) {
            if (number(v.toObject().value(QStringLiteral("tp")), 0) == tp)
                list.append(v);
        }
        QJsonObject data;
        // The list is Base64 inside data, and data is Base64 again as the dataResult string.
        data.insert(QStringLiteral("List"), QString::fromStdString(standin::b64(compact(list))));
        return platformAnswer(1, QString(), QString::fromStdString(standin::b64(compact(data))));
    }
    // Every other class and function pair gets the same "not available" text that api uses.
    return platformAnswer(0, unavailableText(cls, function), QJsonValue());
}

} // namespace demo
