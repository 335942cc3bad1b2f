// The demonstration server program (vorn-standin) run as a separate process on
// loopback and driven through the application's own clients: the server API
// client, the server probes, the session service and the platform client.

#include "core/local/clsaccesos.h"
#include "core/local/clsservidor.h"
#include "core/local/shared.h"
#include "core/net/clsapi_php.h"
#include "core/net/clsplataforma.h"
#include "core/util/base64.h"
#include "pages/menu/clsrutas.h"
#include "pages/menu/clsusuarios.h"
#include "pages/reports/clsreport.h"
#include "platform/httptask.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <memory>

#ifndef VORN_STANDIN_EXE
#error "VORN_STANDIN_EXE must name the built vorn-standin program (tools/CMakeLists.txt sets it)"
#endif

using namespace vorn;

namespace {

const QString kAdmin = QStringLiteral("admin@cobranzas.example.com");
const QString kAdminPass = QStringLiteral("demo1234");
const QString kBasic = QStringLiteral("oficina@cobranzas.example.com");
const QString kBasicPass = QStringLiteral("oficina1234");
const QString kCompany = QStringLiteral("Cobranzas Demo");
const QString kWrongLogin = QStringLiteral("Correo o clave incorrectos.");
const QString kOutdated =
    QStringLiteral("Su sistema vorn está desactualizado, por favor descarga la última versión.");

// Resolves a name inside the data folder fixed at build time by VORN_STANDIN_DATA. Tests use it to
// read the content they expect and to copy files into temporary data folders.
QString dataFile(const QString &name)
{
    return QDir(QStringLiteral(VORN_STANDIN_DATA)).filePath(name);
}

// Gives a null document when the file cannot be opened, and also when its JSON does not parse,
// because fromJson returns a null document on error. Either way array() then comes back empty, and
// videosList fails on its non-empty check.
QJsonDocument readDataJson(const QString &name)
{
    QFile f(dataFile(name));
    if (!f.open(QIODevice::ReadOnly))
        return QJsonDocument();
    return QJsonDocument::fromJson(f.readAll());
}

// A running vorn-standin.
struct Standin {
    // Created along with the Standin, so a caller can still read stderr after a failed start. In
    // that case the process has ended, but its buffered output remains readable.
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QString base;   // "http://127.0.0.1:<port>"
    QString out;    // what it printed on stdout

    // Each process a test leaves running gets SIGTERM when its Standin goes out of scope. This
    // covers an early return from a failed QVERIFY, so no stray server outlives its test.
    ~Standin() { stop(); }

    // Starts it and waits for its "listening on" line; false when it ended
    // first or did not say so in time.
    bool start(const QStringList &args)
    {
        // The program path comes from VORN_STANDIN_EXE, which the #error guard above requires at
        // build time. The arguments are passed unchanged, so the tests for bad arguments can feed
        // it invalid flags.
        process->setProgram(QStringLiteral(VORN_STANDIN_EXE));
        process->setArguments(args);
        process->start();
        if (!process->waitForStarted(5000))
            return false;
        static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:(\\d+))\\n"));
        // One ten-second budget covers the whole wait. The match is tried before the state check,
        // so a listening line read just before the process ended still counts as a start.
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            const auto m = listening.match(out);
            if (m.hasMatch()) {
                base = m.captured(1);
                return true;
            }
            if (process->state() == QProcess::NotRunning)
                return false;
            // Each wait is capped at 100 ms so the deadline and the process state are rechecked
            // often. stdout is appended to out, which callers inspect later. stderr is left unread
            // here, so callers can read it whole after a failure.
            process->waitForReadyRead(100);
            out += QString::fromUtf8(process->readAllStandardOutput());
        }
        return false;
    }

    // Waits for a program that gives up by itself; its exit code, or -1.
    int finish()
    {
        // Used for runs that are expected to end by themselves, such as bad arguments or a busy
        // port. A process still running after five seconds, or one that crashed, gives -1, which
        // no expected exit code matches.
        if (process->state() != QProcess::NotRunning && !process->waitForFinished(5000))
            return -1;
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }

    // Sends the signal and waits for the end; the exit code, or -1 when it
    // did not end normally within five seconds.
    int stop(int sig = SIGTERM)
    {
        // If the process has already ended, its status is reported without sending any signal.
        // This is why the destructor is harmless after finish() or after a failed start.
        if (process->state() == QProcess::NotRunning)
            return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        ::kill(static_cast<pid_t>(process->processId()), sig);
        // The POSIX signal goes to the real process id so the server's own handling of SIGTERM or
        // SIGINT is tested. If it has not ended within five seconds, a hard kill follows and -1 is
        // returned, which fails the tests' comparison with 0.
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(2000);
            return -1;
        }
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }
};

// Binds to port 0 on loopback so the system picks a free port, then reports that number. The probe
// closes when it goes out of scope, which leaves the port for the standin. A result of 0 means
// listen failed, and the caller checks for port > 0.
int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Builds the envelope that clsapi_php::Setup sends: the class name, the function name, and the
// parameters under "parametros". Tests call the server's functions directly through this,
// bypassing the services' own request builders.
Map apiRequest(const QString &cls, const QString &function, const QVariantMap &params)
{
    Map request;
    request.put(QStringLiteral("class"), cls);
    request.put(QStringLiteral("function"), function);
    request.put(QStringLiteral("parametros"), QVariant::fromValue(Map::writable(params)));
    return request;
}

// The route and user services of the application against a demo server of
// their own (their calls change its state), logged in as one demo user.
struct Services {
    // Members are destroyed in reverse order, so the server process outlives every service that
    // talks to it. Each Services has its own process, so calls that change data never leak into
    // the shared server or into other rows.
    Standin standin;
    Shared shared;
    clsaccesos accesos;
    clsapi_php api;
    clsrutas rutas;
    clsusuarios usuarios;

    // "--quiet" always comes first, and callers' extra flags follow it. The shared registry is
    // filled and installed before any initialize call. The API URLs are set directly from this
    // process's base rather than through api.initialize, so every instance uses its own port.
    bool start(const QStringList &extra = {})
    {
        if (!standin.start(QStringList{QStringLiteral("--quiet")} + extra))
            return false;
        shared.accesos = &accesos;
        shared.api_vorn = &api;
        shared.rutas = &rutas;
        setShared(&shared);
        accesos.initialize();
        api.url_api = standin.base + QStringLiteral("/api.php");
        api.url_server_noty = standin.base + QStringLiteral("/noty");
        rutas.initialize();
        usuarios.initialize();
        return true;
    }
    // The global shared pointer is cleared before the members it points to are destroyed, so no
    // dangling registry is left. The route database is closed explicitly.
    ~Services()
    {
        setShared(nullptr);
        rutas.db.close();
    }
    // True only when the session service's login answers err 0 within ten seconds. A timeout or
    // any refusal gives false.
    bool login(const QString &correo, const QString &pass)
    {
        return test::runTask(accesos.Acceder(correo, pass), 10000).get(QStringLiteral("err")).toInt() == 0;
    }
    // The demo's activation of the user with this address: its answer.
    QJsonObject activate(const QString &correo)
    {
        // This path exists only on the demo server. The address is percent-encoded so capitals and
        // '@' reach it intact. An empty object comes back when the transfer fails or has no
        // response stream.
        HttpTask task;
        task.download(standin.base + QStringLiteral("/demo/activar?correo=") +
                      QString::fromLatin1(QUrl::toPercentEncoding(correo)));
        if (!test::runTask(task.waitDone(), 10000))
            return {};
        QIODevice *stream = task.responseStream();
        return stream ? QJsonDocument::fromJson(stream->readAll()).object() : QJsonObject();
    }
    // The state of the company user with this address (-1: not listed).
    int stateOf(const QString &correo)
    {
        const Map list = test::runTask(usuarios.ObtenerUsuarios(), 10000);
        for (const QVariant &v : list.list(QStringLiteral("dataResult")))
            if (values::toMap(v).text(QStringLiteral("correo")) == correo)
                return values::toMap(v).text(QStringLiteral("state")).toInt();
        return -1;
    }
    // The commands the demo relay recorded.
    QJsonArray relayLog()
    {
        HttpTask task;
        task.download(standin.base + QStringLiteral("/demo/relay"));
        if (!test::runTask(task.waitDone(), 10000))
            return {};
        QIODevice *stream = task.responseStream();
        return stream ? QJsonDocument::fromJson(stream->readAll()).array() : QJsonArray();
    }
};

// Takes the "nom" value of each row in order. Order matters because tests compare the result with
// QCOMPARE against an ordered list.
QStringList routeNames(const QList<QVariantMap> &rows)
{
    QStringList out;
    for (const QVariantMap &r : rows)
        out << r.value(QStringLiteral("nom")).toString();
    return out;
}

} // namespace

class tst_demostandin : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempDocuments> m_docs;
    // Started once for the whole run and shared by the tests that only read data or restore what
    // they change. Tests that change server state start their own process through Services
    // instead.
    Standin m_standin;
    std::unique_ptr<clsapi_php> m_api;

    // Every direct call goes through the one m_api. Its URL is derived in initTestCase from the
    // store's server address, and ten seconds is the limit for the answer.
    Map call(const QString &cls, const QString &function, const QVariantMap &params)
    {
        return test::runTask(m_api->Setup(apiRequest(cls, function, params)), 10000);
    }

    Map login(const QString &correo, const QString &pass)
    {
        return call(QStringLiteral("accesos"), QStringLiteral("login"),
                    {{QStringLiteral("correo"), correo}, {QStringLiteral("pass"), pass}});
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The transfer timeout of five seconds is shorter than the ten-second waits used with
        // runTask. A stalled request therefore fails inside the task rather than by the task
        // timing out.
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        HttpService::instance().setTransferTimeout(5000);
        m_docs = std::make_unique<test::TempDocuments>();
        // Port 0 lets the standin choose its own port, which it reports in its listening line. On
        // failure the message shows both what it printed and its stderr.
        QVERIFY2(m_standin.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")}),
                 qPrintable(m_standin.out + QString::fromUtf8(m_standin.process->readAllStandardError())));
        // The server address is stored before m_api->initialize runs. The QCOMPARE confirms that
        // initialize derived url_api from it by appending "/api.php".
        clsservidor store;
        store.initialize();
        store.seturl(m_standin.base);
        m_api = std::make_unique<clsapi_php>();
        m_api->initialize();
        QCOMPARE(m_api->url_api, m_standin.base + QStringLiteral("/api.php"));
    }

    void cleanupTestCase()
    {
        // The API client is released before the server is stopped. The stop must give exit code 0,
        // so a crash or a forced kill fails the test.
        m_api.reset();
        // SIGTERM ends it cleanly.
        QCOMPARE(m_standin.stop(SIGTERM), 0);
    }

    void login_data()
    {
        QTest::addColumn<QString>("correo");
        QTest::addColumn<QString>("pass");
        // For refused rows, codUser and rango are not used. Only err 1 and the exact message are
        // checked for them.
        QTest::addColumn<QString>("msj");        // "" = success
        QTest::addColumn<QString>("codUser");
        QTest::addColumn<int>("rango");

        QTest::newRow("administrator") << kAdmin << kAdminPass << QString() << QStringLiteral("1") << 1;
        QTest::newRow("basic user") << kBasic << kBasicPass << QString() << QStringLiteral("2") << 2;
        // This row expects the server to trim the address and match it without regard to case. The
        // password rows below show that passwords are matched case-sensitively and exactly.
        QTest::newRow("e-mail in capitals and blanks") << QStringLiteral(" ADMIN@Cobranzas.Example.com ") << kAdminPass
                                                       << QString() << QStringLiteral("1") << 1;
        QTest::newRow("wrong password") << kAdmin << QStringLiteral("demo12345") << kWrongLogin << QString() << 0;
        QTest::newRow("password of the other user") << kAdmin << kBasicPass << kWrongLogin << QString() << 0;
        QTest::newRow("password in other case") << kAdmin << QStringLiteral("DEMO1234") << kWrongLogin << QString() << 0;
        QTest::newRow("unknown e-mail") << QStringLiteral("nadie@cobranzas.example.com") << kAdminPass << kWrongLogin
                                        << QString() << 0;
        QTest::newRow("empty password") << kAdmin << QString() << kWrongLogin << QString() << 0;
    }

    void login()
    {
        QFETCH(QString, correo);
        QFETCH(QString, pass);
        QFETCH(QString, msj);
        QFETCH(QString, codUser);
        QFETCH(int, rango);

        const Map r = login(correo, pass);
        if (!msj.isEmpty()) {
            QCOMPARE(r.get(QStringLiteral("err")).toInt(), 1);
            QCOMPARE(r.text(QStringLiteral("msj")), msj);
            return;
        }
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), 0);
        // On success dataResult carries the user record as Base64. The record must name company
        // 1001 and kCompany for both demo users.
        const Map user = base64::tomap(r.text(QStringLiteral("dataResult")), true);
        QCOMPARE(user.text(QStringLiteral("cod_vn")), QStringLiteral("1001"));
        QCOMPARE(user.text(QStringLiteral("cod_user")), codUser);
        // Both sides are lowercased and the typed side is trimmed. The capitals-and-blanks row
        // passes whether the server echoes the stored spelling or the typed one.
        QCOMPARE(user.text(QStringLiteral("correo")).toLower(), correo.trimmed().toLower());
        QCOMPARE(user.text(QStringLiteral("nom_em")), kCompany);
        // The record carries the same password text that was sent.
        QCOMPARE(user.text(QStringLiteral("pass")), pass);
        QCOMPARE(values::toInteger(user.get(QStringLiteral("rango"))), rango);
    }

    // The session service of the application keeps what the demo login gives
    // and reads the user's level from it.
    void sessionFromDemoLogin_data()
    {
        QTest::addColumn<QString>("correo");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("rango");
        QTest::newRow("administrator") << kAdmin << kAdminPass << QStringLiteral("Admin");
        QTest::newRow("basic user") << kBasic << kBasicPass << QStringLiteral("Básico");
    }

    void sessionFromDemoLogin()
    {
        QFETCH(QString, correo);
        QFETCH(QString, pass);
        QFETCH(QString, rango);
        // A fresh session service for each row, pointed at the shared API client rather than at a
        // registry. Close must succeed at the end so the next row starts clean.
        clsaccesos accesos;
        accesos.initialize();
        accesos.api_vorn = m_api.get();
        const Map r = test::runTask(accesos.Acceder(correo, pass), 10000);
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), 0);
        QVERIFY(accesos.getstate());
        // The numeric levels 1 and 2 from login_data come back as the text "Admin" and "Básico".
        QCOMPARE(accesos.getrango(), rango);
        QCOMPARE(accesos.getnom_em(), kCompany);
        QCOMPARE(accesos.getcorreo(), correo);
        QVERIFY(test::runTask(accesos.Close(), 10000));
    }

    void outdatedVersion_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("function");
        // Versions 3, 0 and -1 are all refused, and newerVersionIsServed shows that 5 is accepted.
        // The unknown-function row gets kOutdated rather than the unknown-function message, so the
        // version is checked before the function is looked up.
        QTest::newRow("3, login") << 3 << QStringLiteral("accesos") << QStringLiteral("login");
        QTest::newRow("0, login") << 0 << QStringLiteral("accesos") << QStringLiteral("login");
        QTest::newRow("-1, login") << -1 << QStringLiteral("accesos") << QStringLiteral("login");
        QTest::newRow("3, menu") << 3 << QStringLiteral("accesos") << QStringLiteral("menu");
        QTest::newRow("3, unknown function") << 3 << QStringLiteral("rutas") << QStringLiteral("getRutas");
    }

    void outdatedVersion()
    {
        QFETCH(int, version);
        QFETCH(QString, cls);
        QFETCH(QString, function);
        // vorn_version is global state. It is restored right after the call and before any
        // QCOMPARE, so a failed comparison cannot leave the older version set for later tests.
        const int saved = shared().vorn_version;
        shared().vorn_version = version;
        const Map r = call(cls, function,
                           {{QStringLiteral("correo"), kAdmin},
                            {QStringLiteral("pass"), kAdminPass},
                            {QStringLiteral("cod_user"), QStringLiteral("1")}});
        shared().vorn_version = saved;
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), 1);
        QCOMPARE(r.text(QStringLiteral("msj")), kOutdated);
    }

    void newerVersionIsServed()
    {
        const int saved = shared().vorn_version;
        // Same save and restore as in outdatedVersion, with a version the server must accept.
        shared().vorn_version = 5;
        const Map r = login(kAdmin, kAdminPass);
        shared().vorn_version = saved;
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), 0);
    }

    void unknownFunction_data()
    {
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("function");
        QTest::newRow("clientes/getClientesTodos") << QStringLiteral("clientes") << QStringLiteral("getClientesTodos");
        QTest::newRow("usuarios/getUsuarios") << QStringLiteral("usuarios") << QStringLiteral("getUsuarios");
        // These rows show that class and function names are matched case-sensitively. A function
        // known under one class is unknown under another, and non-ASCII names come back intact in
        // the message.
        QTest::newRow("function in other case") << QStringLiteral("accesos") << QStringLiteral("Login");
        QTest::newRow("class in other case") << QStringLiteral("Accesos") << QStringLiteral("menu");
        QTest::newRow("known function, other class") << QStringLiteral("usuarios") << QStringLiteral("login");
        QTest::newRow("accents") << QStringLiteral("reportes") << QStringLiteral("resumenGeneralAño");
    }

    void unknownFunction()
    {
        QFETCH(QString, cls);
        QFETCH(QString, function);
        const Map r = call(cls, function, {{QStringLiteral("correo"), kAdmin}, {QStringLiteral("pass"), kAdminPass}});
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), 1);
        // The message names the class and function exactly as they were sent, joined by '/'.
        QCOMPARE(r.text(QStringLiteral("msj")),
                 QStringLiteral("Función no disponible en el servidor de demostración: ") + cls + QLatin1Char('/') +
                     function);
    }

    // The further-modules list through the session service, as the menu page
    // gets it.
    void menu_data()
    {
        QTest::addColumn<QString>("correo");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QStringList>("codes");
        // The list comparison is order-sensitive, so the server must return the modules in this
        // order. The basic user gets a subset of the administrator's modules.
        QTest::newRow("administrator") << kAdmin << kAdminPass
                                       << QStringList{"CLT", "MVD", "RSG", "BLT", "EMP", "NEM", "RASTREAR"};
        QTest::newRow("basic user") << kBasic << kBasicPass << QStringList{"CLT", "MVD", "BLT"};
    }

    void menu()
    {
        QFETCH(QString, correo);
        QFETCH(QString, pass);
        QFETCH(QStringList, codes);
        clsaccesos accesos;
        accesos.initialize();
        accesos.api_vorn = m_api.get();
        // Login must succeed before dwMenu is asked. Close runs before any check of the menu, so
        // the session ends even when a comparison fails.
        QCOMPARE(test::runTask(accesos.Acceder(correo, pass), 10000).get(QStringLiteral("err")).toInt(), 0);
        const Map r = test::runTask(accesos.dwMenu(), 10000);
        test::runTask(accesos.Close(), 10000);
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), 0);
        QStringList got;
        for (const QVariant &v : r.list(QStringLiteral("dataResult"))) {
            const Map module = values::toMap(v);
            got.append(module.text(QStringLiteral("cod_mnu")));
            // Every module must have a non-empty title and info. A failure names the module's
            // code.
            QVERIFY2(!module.text(QStringLiteral("title")).isEmpty(), qPrintable(got.last()));
            QVERIFY2(!module.text(QStringLiteral("info")).isEmpty(), qPrintable(got.last()));
        }
        QCOMPARE(got, codes);
    }

    void menuRefused_data()
    {
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("codUser");
        QTest::addColumn<QString>("msj");
        QTest::newRow("wrong password") << QStringLiteral("x") << QStringLiteral("1") << kWrongLogin;
        // The correct administrator password with the basic user's code is refused with its own
        // message. A wrong password is refused with the general login message.
        QTest::newRow("code of another user")
            << kAdminPass << QStringLiteral("2") << QStringLiteral("El usuario no corresponde al correo.");
    }

    void menuRefused()
    {
        QFETCH(QString, pass);
        QFETCH(QString, codUser);
        QFETCH(QString, msj);
        const Map r = call(QStringLiteral("accesos"), QStringLiteral("menu"),
                           {{QStringLiteral("correo"), kAdmin},
                            {QStringLiteral("pass"), pass},
                            {QStringLiteral("cod_user"), codUser}});
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), 1);
        QCOMPARE(r.text(QStringLiteral("msj")), msj);
    }

    void registrar_data()
    {
        QTest::addColumn<QString>("nomEm");
        QTest::addColumn<QString>("correo");
        QTest::addColumn<QString>("msj");   // "" = success
        QTest::newRow("new company") << QStringLiteral("Créditos del Sur") << QStringLiteral("sur@creditos.example.com")
                                     << QString();
        // A name of blanks alone counts as missing, just like an empty address.
        QTest::newRow("no name") << QStringLiteral("  ") << QStringLiteral("sur@creditos.example.com")
                                 << QStringLiteral("El nombre de la empresa y el correo son requeridos.");
        QTest::newRow("no e-mail") << QStringLiteral("Créditos del Sur") << QString()
                                   << QStringLiteral("El nombre de la empresa y el correo son requeridos.");
        QTest::newRow("not an e-mail") << QStringLiteral("Créditos del Sur") << QStringLiteral("sur.creditos.example.com")
                                       << QStringLiteral("El correo no es válido.");
    }

    void registrar()
    {
        QFETCH(QString, nomEm);
        QFETCH(QString, correo);
        QFETCH(QString, msj);
        const Map r = call(QStringLiteral("accesos"), QStringLiteral("RegistrarEm"),
                           {{QStringLiteral("nom_em"), nomEm}, {QStringLiteral("correo"), correo}});
        // err is 0 exactly when msj is empty. The message is only compared for the refused rows.
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), msj.isEmpty() ? 0 : 1);
        if (!msj.isEmpty())
            QCOMPARE(r.text(QStringLiteral("msj")), msj);
    }

    void recuperar_data()
    {
        QTest::addColumn<QString>("correo");
        QTest::addColumn<bool>("known");
        QTest::newRow("administrator") << kAdmin << true;
        // An address in capitals still finds the basic user.
        QTest::newRow("basic user, capitals") << kBasic.toUpper() << true;
        QTest::newRow("unknown") << QStringLiteral("nadie@cobranzas.example.com") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void recuperar()
    {
        QFETCH(QString, correo);
        QFETCH(bool, known);
        const Map r = call(QStringLiteral("accesos"), QStringLiteral("RecuperarPass"), {{QStringLiteral("correo"), correo}});
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), known ? 0 : 1);
        if (!known)
            QCOMPARE(r.text(QStringLiteral("msj")), QStringLiteral("El correo no está registrado."));
    }

    void setNomEmpresa_data()
    {
        QTest::addColumn<QString>("correo");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("codVn");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("msj");   // "" = success
        // The basic user may rename too, so renaming is not limited to level 1. Every row ends by
        // restoring kCompany on the shared server, which keeps the later rows and tests valid.
        QTest::newRow("administrator renames") << kAdmin << kAdminPass << QStringLiteral("1001")
                                               << QStringLiteral("Cobranzas Demo Norte") << QString();
        QTest::newRow("basic user renames") << kBasic << kBasicPass << QStringLiteral("1001")
                                            << QStringLiteral("Cobranzas & Créditos") << QString();
        QTest::newRow("wrong password") << kAdmin << QStringLiteral("x") << QStringLiteral("1001")
                                        << QStringLiteral("Otra") << kWrongLogin;
        QTest::newRow("another company") << kAdmin << kAdminPass << QStringLiteral("1002") << QStringLiteral("Otra")
                                         << QStringLiteral("La empresa no corresponde al usuario.");
        QTest::newRow("blank name") << kAdmin << kAdminPass << QStringLiteral("1001") << QStringLiteral("   ")
                                    << QStringLiteral("El nombre de la empresa es requerido.");
    }

    void setNomEmpresa()
    {
        QFETCH(QString, correo);
        QFETCH(QString, pass);
        QFETCH(QString, codVn);
        QFETCH(QString, name);
        QFETCH(QString, msj);
        const Map r = call(QStringLiteral("usuarios"), QStringLiteral("setNomEmpresa"),
                           {{QStringLiteral("correo"), correo},
                            {QStringLiteral("pass"), pass},
                            {QStringLiteral("cod_vn"), codVn},
                            {QStringLiteral("nom_em"), name}});
        // After a refusal the name must still be kCompany. After success it must be the new name,
        // including '&' and accented text.
        const QString expected = msj.isEmpty() ? name : kCompany;
        if (msj.isEmpty()) {
            QCOMPARE(r.get(QStringLiteral("err")).toInt(), 0);
        } else {
            QCOMPARE(r.get(QStringLiteral("err")).toInt(), 1);
            QCOMPARE(r.text(QStringLiteral("msj")), msj);
        }
        // Both users of the company see the name at their next login.
        for (const auto &[c, p] : {std::pair{kAdmin, kAdminPass}, std::pair{kBasic, kBasicPass}}) {
            const Map l = login(c, p);
            QCOMPARE(base64::tomap(l.text(QStringLiteral("dataResult")), true).text(QStringLiteral("nom_em")), expected);
        }
        // Back to the demo name for the next row.
        const Map back = call(QStringLiteral("usuarios"), QStringLiteral("setNomEmpresa"),
                              {{QStringLiteral("correo"), kAdmin},
                               {QStringLiteral("pass"), kAdminPass},
                               {QStringLiteral("cod_vn"), QStringLiteral("1001")},
                               {QStringLiteral("nom_em"), kCompany}});
        QCOMPARE(back.get(QStringLiteral("err")).toInt(), 0);
    }

    void veryServ()
    {
        // Both an empty address and the standin's base are accepted as a server.
        Map r = test::runTask(m_api->VeryServ(QString()), 10000);
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), 0);
        r = test::runTask(m_api->VeryServ(m_standin.base), 10000);
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), 0);
        // A path the demo does not serve is not a server.
        r = test::runTask(m_api->VeryServ(m_standin.base + QStringLiteral("/otra")), 10000);
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), 1);
        QCOMPARE(r.get(QStringLiteral("state")).toInt(), 1);
    }

    void versionNotas()
    {
        // version_data is decoded as Base64 into a map. Its NOTAS text must equal notas.html read
        // as UTF-8, so the server sends the file unchanged.
        const Map r = test::runTask(m_api->VERSION_NOTAS(), 10000);
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), 0);
        const Map data = base64::tomap(r.text(QStringLiteral("version_data")), true);
        QFile f(dataFile(QStringLiteral("notas.html")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString notas = data.text(QStringLiteral("NOTAS"));
        QCOMPARE(notas, QString::fromUtf8(f.readAll()));
        QVERIFY(notas.contains(QStringLiteral("<html")));
        QVERIFY(notas.contains(QStringLiteral("novedades")));
    }

    void condiciones()
    {
        HttpTask task;
        // The URL comes from the API client, so this checks that the client builds an address the
        // standin serves. The accented word checks that UTF-8 survives the round trip.
        task.download(m_api->geturl_codi());
        QVERIFY(test::runTask(task.waitDone(), 10000));
        QIODevice *stream = task.responseStream();
        QVERIFY(stream);
        const QString page = QString::fromUtf8(stream->readAll());
        QVERIFY(page.contains(QStringLiteral("Condiciones del servicio")));
        QVERIFY(page.contains(QStringLiteral("créditos")));   // UTF-8 kept as it is
        QVERIFY(page.contains(kCompany));
    }

    void relay()
    {
        HttpTask task;
        // A raw JSON body, not a Base64 command, is still answered "ok".
        // relayRecordsDecodedCommands shows that such bodies are not kept.
        task.postString(m_standin.base + QStringLiteral("/noty"),
                        QStringLiteral("{\"comando\":\"PERMISOS_VORN\",\"ruta\":\"7\"}"));
        QVERIFY(test::runTask(task.waitDone(), 10000));
        QCOMPARE(task.getString(), QStringLiteral("ok"));
    }

    void videosList_data()
    {
        QTest::addColumn<QVariant>("tp");
        QTest::addColumn<int>("category");
        QTest::newRow("category 1") << QVariant(1) << 1;
        QTest::newRow("category 2") << QVariant(2) << 2;
        // The category is accepted both as a number and as its decimal text.
        QTest::newRow("category 2 as text") << QVariant(QStringLiteral("2")) << 2;
    }

    void videosList()
    {
        QFETCH(QVariant, tp);
        QFETCH(int, category);

        QStringList expectedTitles;
        // Expected titles are taken from videos.json in file order, keeping only entries whose tp
        // matches. Because the comparison is order-sensitive, the server must keep the file's
        // order.
        for (const QJsonValue &v : readDataJson(QStringLiteral("videos.json")).array()) {
            if (v.toObject().value(QStringLiteral("tp")).toInt() == category)
                expectedTitles.append(v.toObject().value(QStringLiteral("title")).toString());
        }
        QVERIFY(!expectedTitles.isEmpty());

        clsplataforma plataforma;
        plataforma.initialize();
        // Platform calls go to the standin's /tesmar1 path instead of the platform's usual
        // address.
        plataforma.tesmar1_server = m_standin.base + QStringLiteral("/tesmar1");
        Map request;
        request.put(QStringLiteral("cls"), QStringLiteral("herramientas"));
        request.put(QStringLiteral("funcion"), QStringLiteral("VideosList"));
        request.put(QStringLiteral("tp"), tp);
        const Map r = test::runTask(plataforma.APGeneral(request), 10000);
        QVERIFY2(r.get(QStringLiteral("err")).toInt() == 0, qPrintable(r.text(QStringLiteral("msj"))));
        // Two Base64 layers: dataResult decodes to a map, and its "List" decodes to the entries.
        const Map data = base64::tomap(r.text(QStringLiteral("dataResult")), true);
        const QVariantList list = base64::tolist(data.text(QStringLiteral("List")), true);

        QStringList titles;
        for (const QVariant &v : list) {
            const Map entry = values::toMap(v);
            titles.append(entry.text(QStringLiteral("title")));
            QCOMPARE(values::toInteger(entry.get(QStringLiteral("tp"))), category);
            // Every entry must carry all eight keys, and a failure names the missing key. Its tp
            // must be the requested category as an integer, even when it was asked as text.
            for (const char *key : {"title", "info", "tp", "orden", "url", "visible", "posi", "tag"})
                QVERIFY2(entry.contains(QLatin1String(key)), key);
            QVERIFY(entry.text(QStringLiteral("url")).startsWith(QStringLiteral("https://video.example.com/")));
            QVERIFY(!entry.text(QStringLiteral("tag")).isEmpty());
        }
        QCOMPARE(titles, expectedTitles);
    }

    void platformRefusals_data()
    {
        QTest::addColumn<QString>("funcion");
        QTest::addColumn<QVariant>("tp");
        QTest::addColumn<QString>("msj");
        QTest::newRow("category 3") << QStringLiteral("VideosList") << QVariant(3)
                                    << QStringLiteral("Categoría de videos no válida.");
        // An invalid QVariant means the request gets no "tp" at all, which must be refused the
        // same way as category 3.
        QTest::newRow("no category") << QStringLiteral("VideosList") << QVariant()
                                     << QStringLiteral("Categoría de videos no válida.");
        QTest::newRow("other function")
            << QStringLiteral("NotasList") << QVariant(1)
            << QStringLiteral("Función no disponible en el servidor de demostración: herramientas/NotasList");
    }

    void platformRefusals()
    {
        QFETCH(QString, funcion);
        QFETCH(QVariant, tp);
        QFETCH(QString, msj);
        clsplataforma plataforma;
        plataforma.initialize();
        plataforma.tesmar1_server = m_standin.base + QStringLiteral("/tesmar1");
        Map request;
        request.put(QStringLiteral("cls"), QStringLiteral("herramientas"));
        request.put(QStringLiteral("funcion"), funcion);
        if (tp.isValid())
            request.put(QStringLiteral("tp"), tp);
        const Map r = test::runTask(plataforma.APGeneral(request), 10000);
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), 1);
        QCOMPARE(r.text(QStringLiteral("msj")), msj);
    }

    // A fixed port, another data folder, and a password the PHP form decoding
    // would have spoilt ('+' read as a blank, '&' splitting the field).
    void fixedPortAndOwnData()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The folder holds copies of the shared data files. Its only users.json is the one written
        // below, so the server can know no other user.
        for (const char *name : {"modulos.json", "videos.json", "notas.html", "condi.html"})
            QVERIFY(QFile::copy(dataFile(QLatin1String(name)), dir.filePath(QLatin1String(name))));
        // Sent through form decoding, this text would lose its '+' and be split at the '&'. An
        // exact match proves the server reads the password unchanged.
        const QString pass = QStringLiteral("a+b c&d=1%20");
        QJsonObject user{{"cod_vn", "77"},   {"cod_user", "9"}, {"correo", "caja@otra.example.com"},
                         {"nom_em", "Otra"}, {"pass", pass},    {"rango", 2},
                         {"modulos", QJsonArray{"EMP"}}};
        QFile users(dir.filePath(QStringLiteral("users.json")));
        QVERIFY(users.open(QIODevice::WriteOnly));
        users.write(QJsonDocument(QJsonObject{{"usuarios", QJsonArray{user}}}).toJson());
        users.close();

        // The port is found free in advance and then passed explicitly, so the test checks that
        // --port is honoured. The base must report exactly that number.
        const int port = freePort();
        QVERIFY(port > 0);
        Standin other;
        QVERIFY2(other.start({QStringLiteral("--port"), QString::number(port), QStringLiteral("--data"), dir.path(),
                              QStringLiteral("--quiet")}),
                 qPrintable(QString::fromUtf8(other.process->readAllStandardError())));
        QCOMPARE(other.base, QStringLiteral("http://127.0.0.1:%1").arg(port));

        clsapi_php api;
        api.url_api = other.base + QStringLiteral("/api.php");
        Map r = test::runTask(api.Setup(apiRequest(QStringLiteral("accesos"), QStringLiteral("login"),
                                                   {{QStringLiteral("correo"), QStringLiteral("caja@otra.example.com")},
                                                    {QStringLiteral("pass"), pass}})),
                              10000);
        QVERIFY2(r.get(QStringLiteral("err")).toInt() == 0, qPrintable(r.text(QStringLiteral("msj"))));
        const Map record = base64::tomap(r.text(QStringLiteral("dataResult")), true);
        QCOMPARE(record.text(QStringLiteral("nom_em")), QStringLiteral("Otra"));
        QCOMPARE(record.text(QStringLiteral("pass")), pass);
        // The login record must hold exactly these six names in this order. The user's "modulos"
        // list from users.json is kept out of it.
        QCOMPARE(QStringList(record.keys()),
                 (QStringList{"cod_user", "cod_vn", "correo", "nom_em", "pass", "rango"}));

        // The demo users are not in this folder.
        r = test::runTask(api.Setup(apiRequest(QStringLiteral("accesos"), QStringLiteral("login"),
                                               {{QStringLiteral("correo"), kAdmin}, {QStringLiteral("pass"), kAdminPass}})),
                          10000);
        // The demo administrator is not in this folder, so its login gets the general refusal.
        QCOMPARE(r.text(QStringLiteral("msj")), kWrongLogin);

        // Several answers in a row through the fixed port.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(test::runTask(api.VeryServ(other.base), 10000).get(QStringLiteral("err")).toInt(), 0);

        // The port is taken now: a second program on it gives up.
        Standin busy;
        // The second process cannot bind the port, so start sees it end without a listening line.
        // It must exit with code 1 and say "cannot listen" on stderr.
        QVERIFY(!busy.start({QStringLiteral("--port"), QString::number(port), QStringLiteral("--quiet")}));
        QCOMPARE(busy.finish(), 1);
        QVERIFY(QString::fromUtf8(busy.process->readAllStandardError()).contains(QStringLiteral("cannot listen")));

        // SIGINT ends it cleanly too.
        QCOMPARE(other.stop(SIGINT), 0);
    }

    // Each user's routes as the route service downloads them, valued by the
    // ranking criterion from the data folder's figures.
    void routesOfEachUser_data()
    {
        QTest::addColumn<QString>("correo");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QStringList>("names");   // in route order
        QTest::addColumn<QList<int>>("batalla");
        // batalla values are listed in route order. They come from the data folder's figures, so
        // changing those figures changes these rows.
        QTest::newRow("administrator: every route") << kAdmin << kAdminPass
            << QStringList{"Centro", "Sur Ñuñoa", "Norte"} << QList<int>{212, 188, 160};
        QTest::newRow("basic user: granted routes") << kBasic << kBasicPass
            << QStringList{"Centro", "Sur Ñuñoa"} << QList<int>{212, 188};
        // A user that has not been activated can still log in and sees only the routes granted to
        // it.
        QTest::newRow("user not activated: its grant") << QStringLiteral("caja@cobranzas.example.com")
            << QStringLiteral("caja1234") << QStringList{"Norte"} << QList<int>{160};
    }

    void routesOfEachUser()
    {
        QFETCH(QString, correo);
        QFETCH(QString, pass);
        QFETCH(QStringList, names);
        QFETCH(QList<int>, batalla);
        // Each row gets its own server through Services. Logging in and downloading routes cannot
        // affect the shared process.
        test::TempDocuments docs;
        Services s;
        QVERIFY(s.start());
        QVERIFY(s.login(correo, pass));
        const Map r = test::runTask(s.rutas.dwRutas(), 10000);
        QVERIFY2(r.get(QStringLiteral("err")).toInt() == 0, qPrintable(r.text(QStringLiteral("msj"))));
        // Rows come back in route order, which routeNames and the batalla list rely on.
        const QList<QVariantMap> rows = s.rutas.getrutas();
        QCOMPARE(routeNames(rows), names);
        QList<int> values;
        for (const QVariantMap &row : rows) {
            values << row.value(QStringLiteral("batalla")).toInt();
            // info is a Base64 map, decoded here with the false flag unlike the API answers. Each
            // route must have a "REG-" register code and a non-empty password.
            const Map info = base64::tomap(row.value(QStringLiteral("info")).toString(), false);
            QVERIFY(info.text(QStringLiteral("cod_reg")).startsWith(QStringLiteral("REG-")));
            QVERIFY(!info.text(QStringLiteral("pass")).isEmpty());
        }
        QCOMPARE(values, batalla);
        // The name lookup gives "101" when the user holds Centro, and "0" when it does not, as for
        // the user that only has Norte.
        QCOMPARE(s.rutas.cod_ruta(QStringLiteral("Centro")),
                 names.contains(QStringLiteral("Centro")) ? QStringLiteral("101") : QStringLiteral("0"));
    }

    // A permission change is stored (the next read shows it) and reaches the
    // relay as one command per route, both layers decoded there; a password
    // change shows in the next download.
    void routeChangesShowOnNextRead()
    {
        test::TempDocuments docs;
        Services s;
        QVERIFY(s.start());
        QVERIFY(s.login(kAdmin, kAdminPass));
        QCOMPARE(test::runTask(s.rutas.dwRutas(), 10000).get(QStringLiteral("err")).toInt(), 0);

        // Route 102 has four permissions. The test relies on the third one, at index 2, being
        // per_gastos and starting at "1".
        Map before = test::runTask(s.rutas.getPermisos(QStringLiteral("102")), 10000);
        QCOMPARE(before.get(QStringLiteral("err")).toInt(), 0);
        QVariantList perms = base64::tolist(before.text(QStringLiteral("dataResult")), true);
        QCOMPARE(perms.size(), 4);
        const Map gastos = values::toMap(perms.at(2));
        QCOMPARE(gastos.text(QStringLiteral("col")), QStringLiteral("per_gastos"));
        QCOMPARE(gastos.text(QStringLiteral("STATE")), QStringLiteral("1"));

        Map request;
        // The route codes are sent as a JSON array in text form. Changing the permission to 0 on
        // 102 and 103 lets route 101 serve as the untouched control.
        request.put(QStringLiteral("codes_rutas"), QStringLiteral("[\"102\",\"103\"]"));
        request.put(QStringLiteral("colp"), QStringLiteral("per_gastos"));
        request.put(QStringLiteral("new_valor"), 0);
        const Map changed = test::runTask(s.rutas.updatePer(request, gastos), 10000);
        QCOMPARE(changed.get(QStringLiteral("err")).toInt(), 0);

        // Both changed routes now read STATE "0" at the same position, while 101 still reads "1".
        for (const QString &code : {QStringLiteral("102"), QStringLiteral("103")}) {
            const Map after = test::runTask(s.rutas.getPermisos(code), 10000);
            const Map row = values::toMap(base64::tolist(after.text(QStringLiteral("dataResult")), true).at(2));
            QCOMPARE(row.text(QStringLiteral("STATE")), QStringLiteral("0"));
        }
        const Map untouched = test::runTask(s.rutas.getPermisos(QStringLiteral("101")), 10000);
        QCOMPARE(values::toMap(base64::tolist(untouched.text(QStringLiteral("dataResult")), true).at(2)).text(QStringLiteral("STATE")),
                 QStringLiteral("1"));

        // Exactly two relay commands in route order, one per changed route. Each is decoded on the
        // server, so plain fields can be compared: the register code, "GASTOS" as the permission
        // name, and the value 0.
        const QJsonArray relay = s.relayLog();
        QCOMPARE(relay.size(), 2);
        const QStringList regs{QStringLiteral("REG-NORTE-102"), QStringLiteral("REG-SUR-103")};
        for (int i = 0; i < 2; ++i) {
            const QJsonObject cmd = relay.at(i).toObject();
            QCOMPARE(cmd.value(QStringLiteral("funcion")).toString(), QStringLiteral("PERMISOS_VORN"));
            const QJsonObject p = cmd.value(QStringLiteral("parametros")).toObject();
            QCOMPARE(p.value(QStringLiteral("cod_reg")).toString(), regs.at(i));
            QCOMPARE(p.value(QStringLiteral("nomper")).toString(), QStringLiteral("GASTOS"));
            QCOMPARE(p.value(QStringLiteral("valor")).toInt(), 0);
        }

        // The password change is keyed by the route's e-mail and register code. It only shows
        // after dwRutas downloads the routes again, which is why the download is repeated before
        // dataruta2.
        Map pass;
        pass.put(QStringLiteral("correo"), QStringLiteral("norte@rutas.example.com"));
        pass.put(QStringLiteral("cod_reg"), QStringLiteral("REG-NORTE-102"));
        pass.put(QStringLiteral("pass"), QStringLiteral("nueva-norte"));
        QCOMPARE(test::runTask(s.rutas.upPassRutas(pass), 10000).get(QStringLiteral("err")).toInt(), 0);
        QCOMPARE(test::runTask(s.rutas.dwRutas(), 10000).get(QStringLiteral("err")).toInt(), 0);
        QCOMPARE(s.rutas.dataruta2(QStringLiteral("102")).text(QStringLiteral("pass")), QStringLiteral("nueva-norte"));

        // Here dataResult is read as a plain map, not as Base64 text. Route 103 must report 121
        // clients and its own e-mail.
        const Map info = test::runTask(s.rutas.getInfoRuta(QStringLiteral("103")), 10000);
        QCOMPARE(info.get(QStringLiteral("err")).toInt(), 0);
        QCOMPARE(info.map(QStringLiteral("dataResult")).text(QStringLiteral("clientes")), QStringLiteral("121"));
        QCOMPARE(info.map(QStringLiteral("dataResult")).text(QStringLiteral("correo")), QStringLiteral("sur@rutas.example.com"));
    }

    // Users of both kinds: the administrator adds a user, grants it a route
    // and a module, the new user sees them at its login, and is deleted.
    void usersAndGrantsKeepState()
    {
        test::TempDocuments docs;
        Services s;
        QVERIFY(s.start());
        QVERIFY(s.login(kAdmin, kAdminPass));
        // The demo company starts with three users. The test returns to that count at its end,
        // after adding and deleting one.
        Map list = test::runTask(s.usuarios.ObtenerUsuarios(), 10000);
        QCOMPARE(list.get(QStringLiteral("err")).toInt(), 0);
        QCOMPARE(list.list(QStringLiteral("dataResult")).size(), 3);

        Map add;
        add.put(QStringLiteral("new_correo"), QStringLiteral("nuevo@cobranzas.example.com"));
        // A password with '+' and a blank must survive the add and the later login, so no form
        // decoding may change it.
        add.put(QStringLiteral("new_pass"), QStringLiteral("nuevo+1 2"));
        add.put(QStringLiteral("rango"), 0);
        QCOMPARE(test::runTask(s.usuarios.addUser(add), 10000).get(QStringLiteral("err")).toInt(), 0);
        // Adding the same address a second time is refused with its own message.
        const Map again = test::runTask(s.usuarios.addUser(add), 10000);
        QCOMPARE(again.text(QStringLiteral("msj")), QStringLiteral("El correo ya está registrado."));
        list = test::runTask(s.usuarios.ObtenerUsuarios(), 10000);
        const QVariantList users = list.list(QStringLiteral("dataResult"));
        QCOMPARE(users.size(), 4);
        // The new user is listed last and starts with state "0", meaning not yet activated.
        const Map nuevo = values::toMap(users.last());
        QCOMPARE(nuevo.text(QStringLiteral("correo")), QStringLiteral("nuevo@cobranzas.example.com"));
        QCOMPARE(nuevo.text(QStringLiteral("state")), QStringLiteral("0"));
        const QString code = nuevo.text(QStringLiteral("cod_user"));

        // Before any grant, every route listed for the new user has STATE "0".
        Map rutas = test::runTask(s.usuarios.obtenerRutas(code), 10000);
        for (const QVariant &v : base64::tolist(rutas.text(QStringLiteral("dataResult")), true))
            QCOMPARE(values::toMap(v).text(QStringLiteral("STATE")), QStringLiteral("0"));
        Map grant;
        grant.put(QStringLiteral("cod_user"), code);
        grant.put(QStringLiteral("cod_ruta"), QStringLiteral("102"));
        grant.put(QStringLiteral("asing"), 1);
        QCOMPARE(test::runTask(s.usuarios.AsingRutas(grant), 10000).get(QStringLiteral("err")).toInt(), 0);
        rutas = test::runTask(s.usuarios.obtenerRutas(code), 10000);
        QStringList granted;
        for (const QVariant &v : base64::tolist(rutas.text(QStringLiteral("dataResult")), true))
            if (values::toMap(v).text(QStringLiteral("STATE")) == QLatin1String("1"))
                granted << values::toMap(v).text(QStringLiteral("cod_ruta"));
        // Only route 102 is granted. The other two still read STATE not equal to "1".
        QCOMPARE(granted, QStringList{QStringLiteral("102")});
        Map modulo;
        modulo.put(QStringLiteral("cod_user"), code);
        modulo.put(QStringLiteral("cod_mnu"), QStringLiteral("EMP"));
        modulo.put(QStringLiteral("asing"), 1);
        QCOMPARE(test::runTask(s.usuarios.AsingModulos(modulo), 10000).get(QStringLiteral("err")).toInt(), 0);
        // Resending the activation message succeeds while the user is still inactive.
        QCOMPARE(test::runTask(s.usuarios.reenviaMensaje(QStringLiteral("nuevo@cobranzas.example.com")), 10000)
                     .get(QStringLiteral("err")).toInt(), 0);

        // The new user at its login: its route and its module.
        QVERIFY(test::runTask(s.accesos.Close(), 10000));
        // The administrator session is closed first. The new user can log in although its state is
        // still "0".
        QVERIFY(s.login(QStringLiteral("nuevo@cobranzas.example.com"), QStringLiteral("nuevo+1 2")));
        QCOMPARE(test::runTask(s.rutas.dwRutas(), 10000).get(QStringLiteral("err")).toInt(), 0);
        // The user's only route is 102, which the demo names Norte. Its menu has one module, the
        // EMP granted above.
        QCOMPARE(routeNames(s.rutas.getrutas()), QStringList{QStringLiteral("Norte")});
        const Map menu = test::runTask(s.accesos.dwMenu(), 10000);
        QCOMPARE(menu.list(QStringLiteral("dataResult")).size(), 1);
        // A basic user: the service refuses the list itself, the server too.
        const Map refused = test::runTask(s.usuarios.ObtenerUsuarios(), 10000);
        QCOMPARE(refused.text(QStringLiteral("msj")),
                 QStringLiteral("Acceso denegado, solo un usuario administrador puede gestionar este módulo."));
        Map del;
        del.put(QStringLiteral("cod_user"), code);
        del.put(QStringLiteral("rango"), 0);
        QCOMPARE(test::runTask(s.usuarios.delUser(del), 10000).text(QStringLiteral("msj")),
                 QStringLiteral("Acceso denegado, solo un usuario administrador puede gestionar este módulo."));

        QVERIFY(test::runTask(s.accesos.Close(), 10000));
        QVERIFY(s.login(kAdmin, kAdminPass));
        // Back as administrator, the delete succeeds and the count returns to three. The deleted
        // user's login now fails.
        QCOMPARE(test::runTask(s.usuarios.delUser(del), 10000).get(QStringLiteral("err")).toInt(), 0);
        QCOMPARE(test::runTask(s.usuarios.ObtenerUsuarios(), 10000).list(QStringLiteral("dataResult")).size(), 3);
        QVERIFY(!s.login(QStringLiteral("nuevo@cobranzas.example.com"), QStringLiteral("nuevo+1 2")));
    }

    // A new user starts inactive; its activation message can be resent until
    // the demo's activation path makes it active, in any letter case of its
    // address; an unknown address activates nobody.
    void newUserActivation_data()
    {
        QTest::addColumn<QString>("typed"); // the address given to the activation
        QTest::addColumn<bool>("activated");
        QTest::newRow("same address") << QStringLiteral("activo@cobranzas.example.com") << true;
        QTest::newRow("other letter case") << QStringLiteral("ACTIVO@Cobranzas.example.com") << true;
        QTest::newRow("unknown address") << QStringLiteral("otro@cobranzas.example.com") << false;
    }

    void newUserActivation()
    {
        QFETCH(QString, typed);
        QFETCH(bool, activated);
        test::TempDocuments docs;
        Services s;
        QVERIFY(s.start());
        QVERIFY(s.login(kAdmin, kAdminPass));
        const QString correo = QStringLiteral("activo@cobranzas.example.com");
        Map add;
        add.put(QStringLiteral("new_correo"), correo);
        add.put(QStringLiteral("new_pass"), QStringLiteral("clave12"));
        add.put(QStringLiteral("rango"), 0);
        QCOMPARE(test::runTask(s.usuarios.addUser(add), 10000).get(QStringLiteral("err")).toInt(), 0);
        // The new user starts at state 0 before any activation.
        QCOMPARE(s.stateOf(correo), 0);
        QCOMPARE(test::runTask(s.usuarios.reenviaMensaje(correo), 10000).get(QStringLiteral("err")).toInt(), 0);

        // The activation answer and the user list must agree. State 1 means the address matched,
        // ignoring letter case, and 0 means it did not.
        const QJsonObject answer = s.activate(typed);
        QCOMPARE(answer.value(QStringLiteral("state")).toInt(), activated ? 1 : 0);
        QCOMPARE(s.stateOf(correo), activated ? 1 : 0);
        // Once active, a resend is refused with its own message. An inactive user can still be
        // sent the message again.
        const Map resend = test::runTask(s.usuarios.reenviaMensaje(correo), 10000);
        if (activated)
            QCOMPARE(resend.text(QStringLiteral("msj")), QStringLiteral("El usuario ya está activo."));
        else
            QCOMPARE(resend.get(QStringLiteral("err")).toInt(), 0);
    }

    // The clients calls: the credits of the routes asked for among the
    // user's, by state and field filter, with their count and balance sum;
    // the deletion of one route's credits, never of a route the user lacks.
    void clientsListedAndDeleted()
    {
        test::TempDocuments docs;
        Services s;
        // With 300 generated credits the test expects 100 on each of the three routes. The basic
        // user holds 101 and 103, which gives 200 listed, and 100 remain after 101's credits are
        // deleted.
        QVERIFY(s.start({QStringLiteral("--credits"), QStringLiteral("300")}));
        QVERIFY(s.login(kBasic, kBasicPass));
        // On refusal the lambda returns a one-element list holding the message, so a size
        // comparison shows the server's text. On success it decodes dataResult into *data and then
        // listCred, using the false flag for the inner list.
        auto listOf = [&](const QVariantList &codes, const QString &estado, int isf, const QString &filtro,
                          const QString &dato, Map *data) {
            QVariantMap p{{QStringLiteral("correo"), kBasic},           {QStringLiteral("pass"), kBasicPass},
                          {QStringLiteral("cod_vn"), QStringLiteral("1001")}, {QStringLiteral("codeRutas"), codes},
                          {QStringLiteral("estado"), estado},           {QStringLiteral("isf"), isf},
                          {QStringLiteral("filtro"), filtro},           {QStringLiteral("dato"), dato}};
            const Map r = test::runTask(s.api.Setup(apiRequest(QStringLiteral("clientes"), QStringLiteral("getClientes"), p)), 10000);
            if (r.get(QStringLiteral("err")).toInt() != 0)
                return QVariantList{r.text(QStringLiteral("msj"))};
            *data = base64::tomap(r.text(QStringLiteral("dataResult")), true);
            return base64::tolist(data->text(QStringLiteral("listCred")), false);
        };
        Map data;
        // The basic user holds 101 and 103; 102 is ignored.
        const QVariantList all = listOf({QStringLiteral("101"), QStringLiteral("102"), QStringLiteral("103")},
                                        QStringLiteral("Todos"), 0, QString(), QString(), &data);
        QCOMPARE(all.size(), 200);
        QCOMPARE(data.text(QStringLiteral("cant")), QStringLiteral("200"));
        qint64 suma = 0;
        bool special = false;
        // Each credit must not belong to route 102 and must carry arrayEstado as a map. The
        // balances are summed, and the loop watches for at least one name with a character that
        // needs HTML escaping.
        for (const QVariant &v : all) {
            const Map c = values::toMap(v);
            QVERIFY(c.text(QStringLiteral("cod_ruta")) != QLatin1String("102"));
            QVERIFY(values::isMap(c.get(QStringLiteral("arrayEstado"))));
            suma += values::toInteger(c.get(QStringLiteral("sald")));
            const QString nom = c.text(QStringLiteral("nom"));
            special = special || (nom.contains(QLatin1Char('<')) || nom.contains(QLatin1Char('&')) ||
                                  nom.contains(QLatin1Char('"')) || nom.contains(QLatin1Char('\'')));
        }
        QVERIFY(special);
        // The server's sumaSald must equal the sum of the listed balances. Both are compared as
        // integers.
        QCOMPARE(values::toInteger(data.get(QStringLiteral("sumaSald"))), suma);
        // The "Clavos" state filter keeps only credits whose arrayEstado has cod_state "5", and at
        // least one must exist on route 101.
        const QVariantList clavos = listOf({QStringLiteral("101")}, QStringLiteral("Clavos"), 0, QString(), QString(), &data);
        QVERIFY(!clavos.isEmpty());
        for (const QVariant &v : clavos)
            QCOMPARE(values::toMap(v).map(QStringLiteral("arrayEstado")).text(QStringLiteral("cod_state")), QStringLiteral("5"));
        const Map first = values::toMap(all.first());
        const QString dni = first.text(QStringLiteral("dni"));
        // isf 1 switches on the field filter. Here the filter is by document using the first
        // credit's dni, and each result only has to contain that text.
        const QVariantList byDni = listOf({QStringLiteral("101"), QStringLiteral("103")}, QStringLiteral("Todos"), 1,
                                          QStringLiteral("Documento"), dni, &data);
        QVERIFY(!byDni.isEmpty());
        for (const QVariant &v : byDni)
            QVERIFY(values::toMap(v).text(QStringLiteral("dni")).contains(dni));

        auto borra = [&](const QString &code) {
            QVariantMap p{{QStringLiteral("correo"), kBasic}, {QStringLiteral("pass"), kBasicPass},
                          {QStringLiteral("cod_vn"), QStringLiteral("1001")}, {QStringLiteral("cod_ruta"), code}};
            return test::runTask(s.api.Setup(apiRequest(QStringLiteral("clientes"), QStringLiteral("borraClt"), p)), 10000);
        };
        // Code "0" and route 102, which the user lacks, are both refused. Only the held route 101
        // is deleted.
        QCOMPARE(borra(QStringLiteral("0")).get(QStringLiteral("err")).toInt(), 1);
        QCOMPARE(borra(QStringLiteral("102")).get(QStringLiteral("err")).toInt(), 1);
        QCOMPARE(borra(QStringLiteral("101")).get(QStringLiteral("err")).toInt(), 0);
        // After deleting 101's credits only 103's hundred remain, and every one of them is on
        // route 103.
        const QVariantList after = listOf({QStringLiteral("101"), QStringLiteral("103")}, QStringLiteral("Todos"), 0,
                                          QString(), QString(), &data);
        QCOMPARE(after.size(), 100);
        for (const QVariant &v : after)
            QCOMPARE(values::toMap(v).text(QStringLiteral("cod_ruta")), QStringLiteral("103"));
    }

    // The same seed gives the same credits.
    void generatedCreditsAreDeterministic()
    {
        // Each call starts and stops its own server. Equal dataResult text from two processes with
        // seed 5 shows the credits depend only on the seed and the count.
        const auto download = [](QString *out) {
            test::TempDocuments docs;
            Services s;
            QVERIFY(s.start({QStringLiteral("--seed"), QStringLiteral("5"), QStringLiteral("--credits"), QStringLiteral("50")}));
            QVERIFY(s.login(kAdmin, kAdminPass));
            QVariantMap p{{QStringLiteral("correo"), kAdmin}, {QStringLiteral("pass"), kAdminPass},
                          {QStringLiteral("cod_vn"), QStringLiteral("1001")},
                          {QStringLiteral("codeRutas"), QVariantList{QStringLiteral("101"), QStringLiteral("102"), QStringLiteral("103")}},
                          {QStringLiteral("estado"), QStringLiteral("Todos")}, {QStringLiteral("isf"), 0},
                          {QStringLiteral("filtro"), QString()}, {QStringLiteral("dato"), QString()}};
            const Map r = test::runTask(s.api.Setup(apiRequest(QStringLiteral("clientes"), QStringLiteral("getClientes"), p)), 10000);
            QCOMPARE(r.get(QStringLiteral("err")).toInt(), 0);
            *out = r.text(QStringLiteral("dataResult"));
        };
        QString a, b;
        download(&a);
        download(&b);
        QVERIFY(!a.isEmpty());
        QCOMPARE(a, b);
        // The list inside the answer has exactly the 50 credits asked for.
        QCOMPARE(base64::tolist(base64::tomap(a, true).text(QStringLiteral("listCred")), false).size(), 50);
    }

    // The generator: the same seed gives the same routes, another seed other
    // ones; the routes come on top of the data folder's.
    void generatedRoutesAreDeterministic()
    {
        // Each route becomes one line joining code, name, batalla and info. Any difference in
        // these fields shows up in the list comparison.
        const auto download = [](const QStringList &args, QStringList *out) {
            test::TempDocuments docs;
            Services s;
            QVERIFY(s.start(args));
            QVERIFY(s.login(kAdmin, kAdminPass));
            const Map r = test::runTask(s.rutas.dwRutas(), 10000);
            QCOMPARE(r.get(QStringLiteral("err")).toInt(), 0);
            for (const QVariant &v : r.list(QStringLiteral("dataResult"))) {
                const Map m = values::toMap(v);
                out->append(m.text(QStringLiteral("cod_ruta")) + QLatin1Char('|') + m.text(QStringLiteral("nom_ruta")) +
                            QLatin1Char('|') + m.text(QStringLiteral("batalla")) + QLatin1Char('|') +
                            m.text(QStringLiteral("info")));
            }
        };
        QStringList a, b, c;
        download({QStringLiteral("--seed"), QStringLiteral("7"), QStringLiteral("--routes"), QStringLiteral("40")}, &a);
        download({QStringLiteral("--seed"), QStringLiteral("7"), QStringLiteral("--routes"), QStringLiteral("40")}, &b);
        download({QStringLiteral("--seed"), QStringLiteral("8"), QStringLiteral("--routes"), QStringLiteral("40")}, &c);
        // 43 routes means the data folder's three come first, followed by the 40 generated ones.
        // The first line is the folder's Centro and the last code is 5040 for both seeds, while
        // seed 8 differs in some field.
        QCOMPARE(a.size(), 43);
        QCOMPARE(a, b);
        QCOMPARE(c.size(), 43);
        QVERIFY(a != c);
        QVERIFY(a.first().startsWith(QStringLiteral("101|Centro|")));
        QVERIFY(a.last().startsWith(QStringLiteral("5040|")));
    }

    // Both Base64 layers of a relay command are decoded and the command kept;
    // a body that is not a command is answered and not kept.
    void relayRecordsDecodedCommands()
    {
        test::TempDocuments docs;
        Services s;
        QVERIFY(s.start());
        Map params;
        params.put(QStringLiteral("cod_reg"), QStringLiteral("REG-X"));
        params.put(QStringLiteral("nomper"), QStringLiteral("GASTOS"));
        params.put(QStringLiteral("tp"), 1);
        params.put(QStringLiteral("valor"), 1);
        // The first body is plain text and the second is a real command from
        // clsrutas::comandoNotificacion. Both must be answered "ok", but only the command may be
        // kept.
        for (const QString &body : {QStringLiteral("sin formato"), clsrutas::comandoNotificacion(QStringLiteral("PERMISOS_VORN"), params)}) {
            HttpTask task;
            task.postString(s.standin.base + QStringLiteral("/noty"), body);
            QVERIFY(test::runTask(task.waitDone(), 10000));
            QCOMPARE(task.getString(), QStringLiteral("ok"));
        }
        const QJsonArray log = s.relayLog();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.at(0).toObject().value(QStringLiteral("funcion")).toString(), QStringLiteral("PERMISOS_VORN"));
        // The kept parameters compare as a JSON object, so tp and valor must come back as numbers
        // and not as text.
        QCOMPARE(log.at(0).toObject().value(QStringLiteral("parametros")).toObject(),
                 (QJsonObject{{"cod_reg", "REG-X"}, {"nomper", "GASTOS"}, {"tp", 1}, {"valor", 1}}));
    }

    void badArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        // Exit code 1 is for data that cannot be loaded and 2 for bad command-line arguments. Each
        // row names text that stderr must contain.
        QTest::newRow("missing data folder")
            << QStringList{"--data", "/nonexistent/vorn-demo"} << 1 << QStringLiteral("users.json");
        QTest::newRow("port out of range") << QStringList{"--port", "70000"} << 2 << QStringLiteral("not a port number");
        QTest::newRow("port not a number") << QStringList{"--port", "x1"} << 2 << QStringLiteral("not a port number");
        QTest::newRow("port without value") << QStringList{"--port"} << 2 << QStringLiteral("needs a value");
        QTest::newRow("unknown argument") << QStringList{"--verbose"} << 2 << QStringLiteral("unknown argument");
        QTest::newRow("routes not a number") << QStringList{"--routes", "muchas"} << 2 << QStringLiteral("not a number of routes");
        QTest::newRow("routes negative") << QStringList{"--routes", "-3"} << 2 << QStringLiteral("not a number of routes");
        QTest::newRow("seed not a number") << QStringList{"--seed", "x"} << 2 << QStringLiteral("not a seed");
        QTest::newRow("seed without value") << QStringList{"--seed"} << 2 << QStringLiteral("needs a value");
    }

    void badArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        Standin s;
        // Every row ends the process before it listens, so start returns false. The exit code and
        // the absence of any "listening" output are then checked.
        QVERIFY(!s.start(args));
        QCOMPARE(s.finish(), exitCode);
        QVERIFY(!s.out.contains(QStringLiteral("listening")));
        const QString err = QString::fromUtf8(s.process->readAllStandardError());
        QVERIFY2(err.contains(error), qPrintable(err));
    }

    // The employee calls keep a company list: an add and a delete show in
    // the list each answers, two Base64 layers deep.
    void demoEmployees()
    {
        test::TempDocuments docs;
        Services s;
        QVERIFY(s.start());
        QVERIFY(s.login(kAdmin, kAdminPass));
        // The employee list is two Base64 layers deep, with a "list" inside dataResult. Add and
        // delete both answer with the whole list.
        auto listOf = [](const Map &r) {
            return base64::tolist(base64::tomap(r.text(QStringLiteral("dataResult")), true).text(QStringLiteral("list")),
                                  true);
        };
        // The company code comes from the logged-in session and not from a literal value.
        const QVariantMap login = {{QStringLiteral("correo"), kAdmin}, {QStringLiteral("pass"), kAdminPass},
                                   {QStringLiteral("cod_vn"), s.accesos.getcod_vn()}};
        const Map first = test::runTask(s.api.Setup(apiRequest(QStringLiteral("usuarios"), QStringLiteral("listEmpleados"), login)), 10000);
        QCOMPARE(first.get(QStringLiteral("err")).toInt(), 0);
        const int before = int(listOf(first).size());
        QVERIFY(before > 0);

        QVariantMap add = login;
        // The date sent as "fecha" comes back as "fecha_reg" on the new entry, which is listed
        // last.
        add.insert(QStringLiteral("fecha"), QStringLiteral("2025-01-02"));
        add.insert(QStringLiteral("nom"), QStringLiteral("Rosa Núñez"));
        add.insert(QStringLiteral("dni"), QStringLiteral("4455"));
        add.insert(QStringLiteral("cel"), QStringLiteral("999"));
        add.insert(QStringLiteral("rango"), QStringLiteral("Cobrador(a)"));
        add.insert(QStringLiteral("sueldo"), QStringLiteral("1200"));
        const Map added = test::runTask(s.api.Setup(apiRequest(QStringLiteral("usuarios"), QStringLiteral("addEmpleado"), add)), 10000);
        QCOMPARE(added.get(QStringLiteral("err")).toInt(), 0);
        const QVariantList list = listOf(added);
        QCOMPARE(int(list.size()), before + 1);
        const Map nuevo = values::toMap(list.last());
        QCOMPARE(nuevo.text(QStringLiteral("nom")), QStringLiteral("Rosa Núñez"));
        QCOMPARE(nuevo.text(QStringLiteral("fecha_reg")), QStringLiteral("2025-01-02"));
        QCOMPARE(nuevo.text(QStringLiteral("rango")), QStringLiteral("Cobrador(a)"));

        QVariantMap del = login;
        del.insert(QStringLiteral("cod_empleado"), nuevo.text(QStringLiteral("cod_empleado")));
        const Map deleted = test::runTask(s.api.Setup(apiRequest(QStringLiteral("usuarios"), QStringLiteral("BorraEmpleado"), del)), 10000);
        QCOMPARE(deleted.get(QStringLiteral("err")).toInt(), 0);
        QCOMPARE(int(listOf(deleted).size()), before);
        // Deleting the same employee a second time is refused.
        const Map again = test::runTask(s.api.Setup(apiRequest(QStringLiteral("usuarios"), QStringLiteral("BorraEmpleado"), del)), 10000);
        QCOMPARE(again.get(QStringLiteral("err")).toInt(), 1);
    }

    // A device reports only after a tracking command, and only after the
    // set number of refused status requests (their text holds '+').
    void demoTracking()
    {
        test::TempDocuments docs;
        Services s;
        QVERIFY(s.start());
        QVERIFY(s.login(kAdmin, kAdminPass));
        QCOMPARE(test::runTask(s.rutas.dwRutas(), 10000).get(QStringLiteral("err")).toInt(), 0);
        const QList<QVariantMap> rows = s.rutas.getrutas();
        QVERIFY(!rows.isEmpty());
        const QString cod_reg =
            base64::tomap(rows.first().value(QStringLiteral("info")).toString(), false).text(QStringLiteral("cod_reg"));
        const QVariantMap p = {{QStringLiteral("correo"), kAdmin}, {QStringLiteral("pass"), kAdminPass},
                               {QStringLiteral("cod_reg"), cod_reg}};
        // Asks for the device status of the first route's register. Before any tracking command it
        // must be refused.
        auto status = [&] { return test::runTask(s.api.Setup(apiRequest(QStringLiteral("rutas"), QStringLiteral("VeryRastreo"), p)), 10000); };
        QCOMPARE(status().get(QStringLiteral("err")).toInt(), 1);

        // The token travels two Base64 layers deep and must not be empty. The tracking command
        // below carries it to the relay.
        const Map token = test::runTask(s.api.Setup(apiRequest(QStringLiteral("rutas"), QStringLiteral("getTokenFBM"), p)), 10000);
        QCOMPARE(token.get(QStringLiteral("err")).toInt(), 0);
        const QString tok = base64::tomap(token.text(QStringLiteral("dataResult")), true).text(QStringLiteral("token"));
        QVERIFY(!tok.isEmpty());

        Map params;
        params.put(QStringLiteral("token_user"), tok);
        params.put(QStringLiteral("cod_reg"), cod_reg);
        HttpTask relay;
        relay.postString(s.standin.base + QStringLiteral("/noty"), clsrutas::comandoNotificacion(QStringLiteral("RASTREAR_COBRADOR"), params));
        QVERIFY(test::runTask(relay.waitDone(), 10000));

        // After the command, the first two status requests are still refused, each with a message
        // containing '+'. The third one gets the position.
        for (int i = 0; i < 2; ++i) {
            const Map refused = status();
            QCOMPARE(refused.get(QStringLiteral("err")).toInt(), 1);
            QVERIFY(refused.text(QStringLiteral("msj")).contains(QLatin1Char('+')));
        }
        const Map found = status();
        QCOMPARE(found.get(QStringLiteral("err")).toInt(), 0);
        // The position is nested twice: a gps text inside dataResult, which in turn decodes to a
        // map with latitude and longitude.
        const Map answer = base64::tomap(found.text(QStringLiteral("dataResult")), true);
        const Map gps = base64::tomap(answer.text(QStringLiteral("gps")), true);
        QVERIFY(!gps.text(QStringLiteral("gps_lat")).isEmpty());
        QVERIFY(!gps.text(QStringLiteral("gps_log")).isEmpty());
    }

    // Each route's latest backup: its record, its bytes for the route's
    // e-mail (403 for another, 404 for an unknown code), of --backup-kb size.
    void demoBackups()
    {
        test::TempDocuments docs;
        Services s;
        // --backup-kb 3 sets each backup's size, so a download must return 3 * 1024 = 3072 bytes.
        QVERIFY(s.start({QStringLiteral("--backup-kb"), QStringLiteral("3")}));
        QVERIFY(s.login(kAdmin, kAdminPass));
        QCOMPARE(test::runTask(s.rutas.dwRutas(), 10000).get(QStringLiteral("err")).toInt(), 0);
        int withBackup = 0;
        for (const QVariantMap &row : s.rutas.getrutas()) {
            const Map info = base64::tomap(row.value(QStringLiteral("info")).toString(), false);
            const QVariantMap p = {{QStringLiteral("correo"), kAdmin}, {QStringLiteral("pass"), kAdminPass},
                                   {QStringLiteral("cod_reg"), info.text(QStringLiteral("cod_reg"))}};
            const Map r = test::runTask(s.api.Setup(apiRequest(QStringLiteral("usuarios"), QStringLiteral("veryBackup"), p)), 10000);
            QCOMPARE(r.get(QStringLiteral("err")).toInt(), 0);
            // Routes whose dataResult equals this fixed text, compared without regard to case, are
            // skipped. They do not count toward withBackup.
            if (r.text(QStringLiteral("dataResult")).toUpper() == QLatin1String("W10="))
                continue;
            ++withBackup;
            const Map record = base64::tomap(r.text(QStringLiteral("dataResult")), true);
            const QString code = record.text(QStringLiteral("code"));
            QVERIFY(!code.isEmpty());
            QVERIFY(!record.text(QStringLiteral("fecha_reg")).isEmpty());
            // Returns the HTTP status with the body. The body is empty when the task fails or
            // there is no stream, so a status check still means something.
            auto get = [&](const QString &c, const QString &correo) {
                HttpTask t;
                t.download(s.standin.base + QStringLiteral("/dwBackup.php?code=") + QString::fromLatin1(QUrl::toPercentEncoding(c)) +
                           QStringLiteral("&correo=") + QString::fromLatin1(QUrl::toPercentEncoding(correo)));
                const bool ok = test::runTask(t.waitDone(), 10000);
                QIODevice *stream = ok ? t.responseStream() : nullptr;
                return std::make_pair(t.status(), stream ? stream->readAll() : QByteArray());
            };
            const auto good = get(code, info.text(QStringLiteral("correo")));
            QCOMPARE(good.first, 200);
            QCOMPARE(good.second.size(), 3 * 1024);
            // The right code with another e-mail gets 403. An unknown code, made here by appending
            // "x", gets 404.
            QCOMPARE(get(code, QStringLiteral("otro@example.com")).first, 403);
            QCOMPARE(get(code + QStringLiteral("x"), info.text(QStringLiteral("correo"))).first, 404);
        }
        // At least one route must have had a backup, or the loop would have checked nothing.
        QVERIFY(withBackup > 0);
    }

    void malformedDataFile()
    {
        QTemporaryDir dir;
        // Every other data file is a valid copy, so the cut-off videos.json is the only cause of
        // failure. The process must exit with 1 and name that file.
        for (const char *name : {"modulos.json", "notas.html", "condi.html", "users.json"})
            QVERIFY(QFile::copy(dataFile(QLatin1String(name)), dir.filePath(QLatin1String(name))));
        QFile videos(dir.filePath(QStringLiteral("videos.json")));
        QVERIFY(videos.open(QIODevice::WriteOnly));
        videos.write("[{\"title\": \"sin cerrar\"");
        videos.close();
        Standin s;
        QVERIFY(!s.start({QStringLiteral("--data"), dir.path()}));
        QCOMPARE(s.finish(), 1);
        QVERIFY(QString::fromUtf8(s.process->readAllStandardError()).contains(QStringLiteral("videos.json")));
    }
    // ---------------------------------------------------------------- reports

    // The summary rows of a route: one a day up to today, and each row's
    // expenses, withdrawals and deposits are the sums of its movements.
    void reportRowsMatchTheirMovements()
    {
        test::TempDocuments docs;
        Services s;
        QVERIFY(s.start());
        QVERIFY(s.login(kAdmin, kAdminPass));
        clsreport report;
        report.initialize();
        const Map cols = test::runTask(report.Columnas(), 10000);
        QCOMPARE(cols.get(QStringLiteral("err")).toInt(), 0);
        // The first column for the session user is col1, the mandatory one that
        // reportColumnsPerUser cannot delete.
        QCOMPARE(values::toMap(cols.list(QStringLiteral("dataResult")).at(0)).text(QStringLiteral("cod_col")), QStringLiteral("col1"));
        const QDate today = QDate::currentDate();
        Map input;
        // The range runs from five days back to three days ahead. Rows stop at today, so 5 + 1 = 6
        // rows are expected.
        input.put(QStringLiteral("fecha1"), today.addDays(-5).toString(QStringLiteral("yyyy-MM-dd")));
        input.put(QStringLiteral("fecha2"), today.addDays(3).toString(QStringLiteral("yyyy-MM-dd")));
        input.put(QStringLiteral("cod_ruta"), QStringLiteral("102"));
        const Map rows = test::runTask(report.Reportes(input), 10000);
        QCOMPARE(rows.get(QStringLiteral("err")).toInt(), 0);
        const QVariantList list = rows.list(QStringLiteral("dataResult"));
        QCOMPARE(list.size(), 6);
        int withMovements = 0;
        for (const QVariant &v : list) {
            const Map row = values::toMap(v);
            QCOMPARE(row.text(QStringLiteral("cod_ruta")), QStringLiteral("102"));
            const char *keys[] = {"gastos", "retiros", "depositos"};
            // tp values 1, 2 and 3 pick the movement kinds whose sums must equal the row's gastos,
            // retiros and depositos, through index tp - 1.
            for (int tp = 1; tp <= 3; ++tp) {
                const Map mv = test::runTask(report.GetMovimientosReportes(QStringLiteral("102"),
                                                                           row.text(QStringLiteral("cod_repor")), tp), 10000);
                QCOMPARE(mv.get(QStringLiteral("err")).toInt(), 0);
                qint64 sum = 0;
                for (const QVariant &m : mv.list(QStringLiteral("dataResult")))
                    sum += values::toInteger(values::toMap(m).get(QStringLiteral("valor")));
                QCOMPARE(sum, values::toInteger(row.get(QString::fromLatin1(keys[tp - 1]))));
                // At least one sum must be positive, so the comparisons are not all zero against
                // zero.
                withMovements += sum > 0 ? 1 : 0;
            }
        }
        QVERIFY(withMovements > 0);
        // A report code of another route is refused.
        const Map other = test::runTask(report.GetMovimientosReportes(QStringLiteral("103"),
                                                                      values::toMap(list.at(0)).text(QStringLiteral("cod_repor")), 1), 10000);
        QCOMPARE(other.get(QStringLiteral("err")).toInt(), 1);
        // Discrepancies of both signs over a month of all routes.
        input.put(QStringLiteral("fecha1"), today.addDays(-60).toString(QStringLiteral("yyyy-MM-dd")));
        input.put(QStringLiteral("cod_ruta"), QStringLiteral("0"));
        bool positive = false, negative = false;
        for (const QVariant &v : test::runTask(report.Reportes(input), 10000).list(QStringLiteral("dataResult"))) {
            const qint64 d = values::toInteger(values::toMap(v).get(QStringLiteral("descua")));
            positive |= d > 0;
            negative |= d < 0;
        }
        QVERIFY(positive && negative);
    }

    // The user's columns: a mandatory one cannot change; a hidden one leaves
    // the summary's columns and comes back.
    void reportColumnsPerUser()
    {
        test::TempDocuments docs;
        Services s;
        QVERIFY(s.start());
        QVERIFY(s.login(kAdmin, kAdminPass));
        clsreport report;
        report.initialize();
        const QVariantList all = test::runTask(report.allColum(), 10000).list(QStringLiteral("dataResult"));
        // Thirty columns in all, with the first one mandatory. Deleting col1 is refused.
        QCOMPARE(all.size(), 30);
        QCOMPARE(values::toMap(all.at(0)).text(QStringLiteral("obligado")), QStringLiteral("1"));
        QCOMPARE(test::runTask(report.delColum(QStringLiteral("col1")), 10000).get(QStringLiteral("err")).toInt(), 1);
        auto shown = [&]() {
            QStringList codes;
            for (const QVariant &c : test::runTask(report.Columnas(), 10000).list(QStringLiteral("dataResult")))
                codes << values::toMap(c).text(QStringLiteral("cod_col"));
            return codes;
        };
        // col4 is shown at first, disappears after delColum, and comes back after addColum.
        QVERIFY(shown().contains(QStringLiteral("col4")));
        QCOMPARE(test::runTask(report.delColum(QStringLiteral("col4")), 10000).get(QStringLiteral("err")).toInt(), 0);
        QVERIFY(!shown().contains(QStringLiteral("col4")));
        QCOMPARE(test::runTask(report.addColum(QStringLiteral("col4")), 10000).get(QStringLiteral("err")).toInt(), 0);
        QVERIFY(shown().contains(QStringLiteral("col4")));
    }

    // The cash box: a deposit raises the last row's balance and lists the
    // movement; a withdrawal above the balance and a report code of another
    // route are refused; a delete restores the balance.
    void cashBoxMovements()
    {
        test::TempDocuments docs;
        Services s;
        QVERIFY(s.start());
        QVERIFY(s.login(kAdmin, kAdminPass));
        clsreport report;
        report.initialize();
        // The last summary row of route 102 gives the starting balance and the report code for the
        // movements.
        const Map last = test::runTask(report.ultRepor(QStringLiteral("102")), 10000);
        QCOMPARE(last.get(QStringLiteral("err")).toInt(), 0);
        const Map row = last.map(QStringLiteral("dataResult"));
        const qint64 caja = values::toInteger(row.get(QStringLiteral("caja")));
        Map add;
        add.put(QStringLiteral("cod_ruta"), QStringLiteral("102"));
        add.put(QStringLiteral("cod_repor"), row.text(QStringLiteral("cod_repor")));
        // tp 3 is a deposit here, matching the depositos index in reportRowsMatchTheirMovements. A
        // deposit of 1500 must raise caja by exactly 1500.
        add.put(QStringLiteral("tp"), 3);
        add.put(QStringLiteral("descrip"), QStringLiteral("Depósito de prueba"));
        add.put(QStringLiteral("valor"), 1500);
        const Map added = test::runTask(report.addMoviCaja(add), 10000);
        QCOMPARE(added.get(QStringLiteral("err")).toInt(), 0);
        const Map both = added.map(QStringLiteral("dataResult"));
        // The answer holds two parts, ultFila and listMv. Each is a Base64 map, decoded with
        // false, whose dataResult is decoded again with true.
        const Map newRow = base64::tomap(base64::tomap(both.text(QStringLiteral("ultFila")), false).text(QStringLiteral("dataResult")), true);
        QCOMPARE(values::toInteger(newRow.get(QStringLiteral("caja"))), caja + 1500);
        const QVariantList moves = base64::tolist(base64::tomap(both.text(QStringLiteral("listMv")), false).text(QStringLiteral("dataResult")), true);
        Map mine;
        // The deposit is found by its description. The last match is kept, and the delete below
        // uses it.
        for (const QVariant &m : moves)
            if (values::toMap(m).text(QStringLiteral("descrip")) == QStringLiteral("Depósito de prueba"))
                mine = values::toMap(m);
        QVERIFY(!mine.isEmpty());
        // The same list through FilasMoviCaja.
        Map ask;
        ask.put(QStringLiteral("tp"), 3);
        ask.put(QStringLiteral("cod_vn"), s.accesos.getcod_vn());
        ask.put(QStringLiteral("cod_ruta"), QStringLiteral("102"));
        ask.put(QStringLiteral("cod_repor"), row.text(QStringLiteral("cod_repor")));
        QCOMPARE(test::runTask(report.FilasMoviCaja(ask), 10000).list(QStringLiteral("dataResult")).size(), moves.size());
        // Too big a withdrawal, and another route's report code.
        add.put(QStringLiteral("tp"), 2);
        // After the deposit the balance is caja + 1500, so caja + 1501 is one more than it. For
        // caja 2000 that is 3501 against a balance of 3500, clamped to the int maximum when it
        // would exceed it.
        add.put(QStringLiteral("valor"), qint64(caja + 1501) > 2147483647 ? 2147483647 : int(caja + 1501));
        QCOMPARE(test::runTask(report.addMoviCaja(add), 10000).get(QStringLiteral("err")).toInt(), 1);
        add.put(QStringLiteral("valor"), 1);
        // valor 1 fits the balance, so the only reason left to refuse is that the report code
        // belongs to route 102, not 103.
        add.put(QStringLiteral("cod_ruta"), QStringLiteral("103"));
        QCOMPARE(test::runTask(report.addMoviCaja(add), 10000).get(QStringLiteral("err")).toInt(), 1);
        // Delete the deposit again.
        const Map removed = test::runTask(report.delMoviCaja(mine), 10000);
        QCOMPARE(removed.get(QStringLiteral("err")).toInt(), 0);
        const Map back = base64::tomap(
            base64::tomap(removed.map(QStringLiteral("dataResult")).text(QStringLiteral("ultFila")), false).text(QStringLiteral("dataResult")), true);
        QCOMPARE(values::toInteger(back.get(QStringLiteral("caja"))), caja);
    }
};

QTEST_GUILESS_MAIN(tst_demostandin)
#include "tst_demostandin.moc"
