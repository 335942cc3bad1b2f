// The answers of the demonstration server: the maker's PHP server
// ("/api.php", "/config_server.php", "/condi.php"), the web platform
// ("/tesmar1/apiRes_general2.php") and the notification relay ("/noty").
//
// The business data (companies, users with their module and route grants,
// routes with their collectors, access records, figures and permissions) is
// loaded from the data folder into memory when the server starts, optionally
// grown by a seeded generator, and every call reads and changes that state:
// a change shows on the next read. Nothing is written back to the files.
//
// "/api.php" calls are dispatched through a table from "class/function" to a
// handler; a call that has no handler yet answers the "not available" text.
#pragma once

#include "demoutil.h"
#include "standin.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace demo {

// Sizes of the generated data, added to what the data files hold. The same
// seed and sizes give the same data on every run and machine.
struct GeneratorOptions {
    std::uint64_t seed = 1;
    int routes = 0;
    // Credits spread over the routes (clients).
    int credits = 0;

    // Movements spread over the routes and days (daily movements).
    int movements = 0;

    // Size of each generated backup, in kilobytes (backups).
    int backupKb = 0;
};

// A deterministic pseudo-random source (splitmix64): its sequence is fixed
// by the seed alone, unlike the standard library's distributions.
class SeededRandom
{
public:
    explicit SeededRandom(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next();
    // A whole number in [low, high].
    std::int64_t between(std::int64_t low, std::int64_t high);
    template <typename T, std::size_t N>
    const T &pick(const T (&items)[N])
    {
        return items[next() % N];
    }

private:
    std::uint64_t m_state;
};

struct DemoUser {
    QString cod_vn;
    QString cod_user;
    QString correo;
    QString pass;
    int rango = 2; // 1 = administrator
    int state = 1; // 0 = not activated yet
    QString fecha_reg;
    QStringList modulos;      // granted module codes, in grant order
    QSet<QString> rutas;      // granted route codes (an administrator has all)
};

struct DemoRoute {
    QString cod_vn;
    QString cod_ruta;
    QString nom_ruta;
    QString cobrador;
    QJsonObject acceso; // correo, pass, cod_reg, version_nombre
    QString fecha_reg;
    QString fecha_repor;
    qint64 clientes = 0;
    qint64 capital = 0;
    qint64 caja = 0;
    qint64 abonos = 0;
    qint64 cobro = 0;
    qint64 creditos = 0;
    qint64 utilidad = 0;
    QHash<QString, qint64> permisos; // permission column -> value
};

// One command the relay received, both Base64 layers decoded.
struct RelayCommand {
    QString funcion;
    QJsonObject parametros;
};

class DemoServer
{
public:
    // Reads users.json, modulos.json, videos.json, notas.html and condi.html
    // (and rutas.json when present) from the folder, then adds the generated
    // data; raises DataError when a file is missing or malformed.
    explicit DemoServer(const QString &dataDir, const GeneratorOptions &generate = GeneratorOptions());

    // Registers every route on the server.
    void install(standin::Server &server);

    standin::Reply api(const standin::Request &req);
    standin::Reply configServer(const standin::Request &req);
    standin::Reply condi(const standin::Request &req);
    standin::Reply platform(const standin::Request &req);
    standin::Reply relay(const standin::Request &req);
    // GET "/demo/relay": the commands the relay received, as a JSON array of
    // {funcion, parametros}, oldest first.
    standin::Reply relayLog(const standin::Request &req);

    // Every answer is logged on stderr as one line unless quiet.
    void setQuiet(bool quiet) { m_quiet = quiet; }

    static QString unavailableText(const QString &cls, const QString &function);
    // The "class/function" pairs that have a handler.
    QStringList handledCalls() const;

    QList<RelayCommand> relayCommands() const;

private:
    using Handler = standin::Reply (DemoServer::*)(const QJsonObject &params);
    void buildTable();
    void loadRoutes(const QString &dataDir);
    void generate(const GeneratorOptions &options);

    // Callers hold m_mutex for all of these.
    DemoUser *authenticate(const QJsonObject &params);
    DemoUser *userByCode(const QString &cod_vn, const QString &cod_user);
    QList<DemoRoute *> routesOf(const DemoUser &user);
    DemoRoute *visibleRoute(const DemoUser &user, const QString &cod_ruta);
    QJsonObject userRecord(const DemoUser &user) const;

    standin::Reply login(const QJsonObject &params);
    standin::Reply menu(const QJsonObject &params);
    standin::Reply registrar(const QJsonObject &params);
    standin::Reply recuperar(const QJsonObject &params);
    standin::Reply setNomEmpresa(const QJsonObject &params);

    standin::Reply getRutas(const QJsonObject &params);
    standin::Reply getInfoRuta(const QJsonObject &params);
    standin::Reply getPermisos(const QJsonObject &params);
    standin::Reply setPer(const QJsonObject &params);
    standin::Reply setPassRutas(const QJsonObject &params);

    standin::Reply obtenerUsuarios(const QJsonObject &params);
    standin::Reply addUser(const QJsonObject &params);
    standin::Reply delUser(const QJsonObject &params);
    standin::Reply cambiarPass(const QJsonObject &params);
    standin::Reply reenviaMensaje(const QJsonObject &params);
    standin::Reply obtenerModulos(const QJsonObject &params);
    standin::Reply obtenerRutasUsuario(const QJsonObject &params);
    standin::Reply setModulos(const QJsonObject &params);
    standin::Reply setRutas(const QJsonObject &params);

    void logLine(const std::string &line) const;

    // ---------------------------------------------------------------- clients
    // The clients grid, its filter and the deletion of a route's clients (demo_clients.cpp). setupClients generates the
    // area's data and registers its handlers; installClients adds its own
    // HTTP paths, if any.
    void setupClients(const GeneratorOptions &options);
    void installClients(standin::Server &server);
    standin::Reply getClientes(const QJsonObject &params);
    standin::Reply borraClt(const QJsonObject &params);
    // The credits of every company (CreditoCliente objects), generated from
    // the seed and spread over the routes.
    QList<QJsonObject> m_credits;
    // ------------------------------------------------------------ end clients

    // ---------------------------------------------------------------- detail
    // The client detail, its payment card, the map page and the winning tickets (demo_detail.cpp). setupDetail generates the
    // area's data and registers its handlers; installDetail adds its own
    // HTTP paths, if any.
    void setupDetail(const GeneratorOptions &options);
    void installDetail(standin::Server &server);
    // clientes/getTar: a credit's payments, derived from its code alone.
    standin::Reply getTar(const QJsonObject &params);
    // clientes/boletaGanadora: the ticket holders of the user's routes whose
    // ticket ends in the winning digits.
    standin::Reply boletaGanadora(const QJsonObject &params);
    // GET "/GoogleMap.php?post=<Base64 of the map payload>": a plain page
    // with the point, after the payload's key was checked.
    standin::Reply googleMap(const standin::Request &req);
    // Ticket holders generated per route.
    int m_ticketsPerRoute = 200;
    // ------------------------------------------------------------ end detail

    // ---------------------------------------------------------------- movements
    // The daily movements (demo_movements.cpp). setupMovements generates the
    // area's data and registers its handlers; installMovements adds its own
    // HTTP paths, if any.
    void setupMovements(const GeneratorOptions &options);
    void installMovements(standin::Server &server);
    // movimientos/getMovi: the generated movements of one kind of the asked
    // routes between two dates, by route, date and time.
    standin::Reply getMovi(const QJsonObject &params);
    std::uint64_t m_movementsSeed = 1;
    int m_movementsPerCell = 0; // average movements per route, day and kind
    // ------------------------------------------------------------ end movements

    // ---------------------------------------------------------------- reports
    // The report calls: summary, columns and the cash box (demo_reports.cpp). setupReports generates the
    // area's data and registers its handlers; installReports adds its own
    // HTTP paths, if any.
    void setupReports(const GeneratorOptions &options);
    void installReports(standin::Server &server);

    struct ReportColumn {
        QString cod_col;
        QString title;
        QString campo;
        bool obligado = false;
        bool shownAtFirst = false;
    };
    // A money movement on a report row (kind 1 expense, 2 withdrawal,
    // 3 deposit).
    struct CashMove {
        qint64 rowid = 0;
        int tp = 0;
        QString descrip;
        qint64 valor = 0;
        QString hora_reg;
    };
    // The movements of a kind on a route's day: generated from (seed, route,
    // day, kind) until the cash box changes them, then kept.
    QList<CashMove> cashMoves(const DemoRoute &route, const QDate &day, int tp) const;
    QJsonObject reportRow(const DemoRoute &route, const QDate &day) const;
    // The route and day a report code names, when it names one of the route.
    bool reportDay(const DemoRoute &route, const QString &cod_repor, QDate *day) const;
    QSet<QString> shownColumns(const DemoUser &user) const;
    QJsonObject cashAnswer(const DemoRoute &route, const QDate &day, int tp) const;

    standin::Reply getReportes(const QJsonObject &params);
    standin::Reply columnasUser(const QJsonObject &params);
    standin::Reply getMovimientosReportes(const QJsonObject &params);
    standin::Reply allColum(const QJsonObject &params);
    standin::Reply addColum(const QJsonObject &params);
    standin::Reply delColum(const QJsonObject &params);
    standin::Reply setColumnShown(const QJsonObject &params, bool show);
    standin::Reply ultRepor(const QJsonObject &params);
    standin::Reply filasMoviCaja(const QJsonObject &params);
    standin::Reply addMoviCaja(const QJsonObject &params);
    standin::Reply delMoviCaja(const QJsonObject &params);

    std::uint64_t m_reportSeed = 1;
    QList<ReportColumn> m_reportColumns;
    QHash<QString, QSet<QString>> m_userColumns;        // cod_vn/cod_user -> shown codes, once changed
    QHash<QString, QList<CashMove>> m_keptMoves;        // cod_repor/tp -> movements, once changed
    qint64 m_nextCashRowid = 1;
    // ------------------------------------------------------------ end reports

    // ---------------------------------------------------------------- staff
    // The employees and the collector tracking (demo_staff.cpp). setupStaff generates the
    // area's data and registers its handlers; installStaff adds its own
    // HTTP paths, if any.
    void setupStaff(const GeneratorOptions &options);
    void installStaff(standin::Server &server);
    standin::Reply listEmpleados(const QJsonObject &params);
    standin::Reply addEmpleado(const QJsonObject &params);
    standin::Reply borraEmpleado(const QJsonObject &params);
    standin::Reply getTokenFBM(const QJsonObject &params);
    standin::Reply veryRastreo(const QJsonObject &params);
    // The answer of the three employee calls: {list: Base64 of the
    // company's whole list}.
    standin::Reply employeeList(const QString &cod_vn);
    // The user's route whose device is cod_reg (nullptr when none).
    DemoRoute *routeByDevice(const DemoUser &user, const QString &cod_reg);
    QHash<QString, QJsonArray> m_employees; // cod_vn -> employees
    int m_nextEmpleado = 1;
    // Status requests a device lets pass unanswered after each tracking
    // command before it reports its position.
    int m_trackAfter = 2;
    // Per device: the tracking commands seen so far and the status requests
    // since the last one.
    QHash<QString, int> m_trackCommands;
    QHash<QString, int> m_trackPolls;
    // ------------------------------------------------------------ end staff

    // ---------------------------------------------------------------- users
    // The activation of a new user (demo_users.cpp): GET or POST
    // "/demo/activar" with the key correo (the address a new user was
    // registered with) makes that user active, as the link of the real
    // activation message does. installUsers adds the path.
    void installUsers(standin::Server &server);
    standin::Reply activar(const standin::Request &req);
    // The line logged when an activation message would be sent.
    void logActivation(const DemoUser &user) const;
    // ------------------------------------------------------------ end users

    // ---------------------------------------------------------------- backups
    // The backups: their list, download and upload (demo_backups.cpp). setupBackups generates the
    // area's data and registers its handlers; installBackups adds its own
    // HTTP paths, if any.
    void setupBackups(const GeneratorOptions &options);
    void installBackups(standin::Server &server);
    standin::Reply veryBackup(const QJsonObject &params);
    standin::Reply dwBackup(const standin::Request &req);
    standin::Reply upBackup(const standin::Request &req);
    // The latest backup of a route: {code, fecha_reg, size, size2,
    // count_clt, tp, rowid}; empty for a route without one.
    QJsonObject backupOf(const DemoRoute &route) const;
    // The bytes of a backup, made from its code (the same on every call).
    std::string backupBytes(const QString &code) const;
    int m_backupKb = 16;
    // Uploads received: {code, correo, file_local, allInfo, filename, size}.
    QJsonArray m_uploads;
    // ------------------------------------------------------------ end backups

    QHash<QString, Handler> m_table;
    QJsonArray m_modules;
    QJsonArray m_videos;
    QByteArray m_notas;
    QByteArray m_condi;
    bool m_quiet = false;

    // The state every call reads and changes.
    mutable std::mutex m_mutex;
    QHash<QString, QString> m_companies; // cod_vn -> company name
    QList<DemoUser> m_users;
    QList<DemoRoute> m_routes;
    QJsonArray m_permissions; // the permission catalogue
    QList<RelayCommand> m_relay;
    int m_nextUser = 1;
};

} // namespace demo
