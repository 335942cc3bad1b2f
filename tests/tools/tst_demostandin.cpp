// The demonstration server program (vorn-standin) run as a separate process on
// loopback and driven through the application's own clients: the server API
// client, the server probes, the session service and the platform client.

#include "core/local/clsaccesos.h"
#include "core/local/clsservidor.h"
#include "core/local/shared.h"
#include "core/net/clsapi_php.h"
#include "core/net/clsplataforma.h"
#include "core/util/base64.h"
#include "platform/httptask.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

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

QString dataFile(const QString &name)
{
    return QDir(QStringLiteral(VORN_STANDIN_DATA)).filePath(name);
}

QJsonDocument readDataJson(const QString &name)
{
    QFile f(dataFile(name));
    if (!f.open(QIODevice::ReadOnly))
        return QJsonDocument();
    return QJsonDocument::fromJson(f.readAll());
}

// A running vorn-standin.
struct Standin {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QString base;   // "http://127.0.0.1:<port>"
    QString out;    // what it printed on stdout

    ~Standin() { stop(); }

    // Starts it and waits for its "listening on" line; false when it ended
    // first or did not say so in time.
    bool start(const QStringList &args)
    {
        process->setProgram(QStringLiteral(VORN_STANDIN_EXE));
        process->setArguments(args);
        process->start();
        if (!process->waitForStarted(5000))
            return false;
        static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:(\\d+))\\n"));
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            const auto m = listening.match(out);
            if (m.hasMatch()) {
                base = m.captured(1);
                return true;
            }
            if (process->state() == QProcess::NotRunning)
                return false;
            process->waitForReadyRead(100);
            out += QString::fromUtf8(process->readAllStandardOutput());
        }
        return false;
    }

    // Waits for a program that gives up by itself; its exit code, or -1.
    int finish()
    {
        if (process->state() != QProcess::NotRunning && !process->waitForFinished(5000))
            return -1;
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }

    // Sends the signal and waits for the end; the exit code, or -1 when it
    // did not end normally within five seconds.
    int stop(int sig = SIGTERM)
    {
        if (process->state() == QProcess::NotRunning)
            return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        ::kill(static_cast<pid_t>(process->processId()), sig);
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(2000);
            return -1;
        }
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }
};

int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

Map apiRequest(const QString &cls, const QString &function, const QVariantMap &params)
{
    Map request;
    request.put(QStringLiteral("class"), cls);
    request.put(QStringLiteral("function"), function);
    request.put(QStringLiteral("parametros"), QVariant::fromValue(Map::writable(params)));
    return request;
}

} // namespace

class tst_demostandin : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempDocuments> m_docs;
    Standin m_standin;
    std::unique_ptr<clsapi_php> m_api;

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
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        HttpService::instance().setTransferTimeout(5000);
        m_docs = std::make_unique<test::TempDocuments>();
        QVERIFY2(m_standin.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")}),
                 qPrintable(m_standin.out + QString::fromUtf8(m_standin.process->readAllStandardError())));
        clsservidor store;
        store.initialize();
        store.seturl(m_standin.base);
        m_api = std::make_unique<clsapi_php>();
        m_api->initialize();
        QCOMPARE(m_api->url_api, m_standin.base + QStringLiteral("/api.php"));
    }

    void cleanupTestCase()
    {
        m_api.reset();
        // SIGTERM ends it cleanly.
        QCOMPARE(m_standin.stop(SIGTERM), 0);
    }

    void login_data()
    {
        QTest::addColumn<QString>("correo");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("msj");        // "" = success
        QTest::addColumn<QString>("codUser");
        QTest::addColumn<int>("rango");

        QTest::newRow("administrator") << kAdmin << kAdminPass << QString() << QStringLiteral("1") << 1;
        QTest::newRow("basic user") << kBasic << kBasicPass << QString() << QStringLiteral("2") << 2;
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
        const Map user = base64::tomap(r.text(QStringLiteral("dataResult")), true);
        QCOMPARE(user.text(QStringLiteral("cod_vn")), QStringLiteral("1001"));
        QCOMPARE(user.text(QStringLiteral("cod_user")), codUser);
        QCOMPARE(user.text(QStringLiteral("correo")).toLower(), correo.trimmed().toLower());
        QCOMPARE(user.text(QStringLiteral("nom_em")), kCompany);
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
        clsaccesos accesos;
        accesos.initialize();
        accesos.api_vorn = m_api.get();
        const Map r = test::runTask(accesos.Acceder(correo, pass), 10000);
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), 0);
        QVERIFY(accesos.getstate());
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
        shared().vorn_version = 5;
        const Map r = login(kAdmin, kAdminPass);
        shared().vorn_version = saved;
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), 0);
    }

    void unknownFunction_data()
    {
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("function");
        QTest::newRow("rutas/getRutas") << QStringLiteral("rutas") << QStringLiteral("getRutas");
        QTest::newRow("usuarios/getUsuarios") << QStringLiteral("usuarios") << QStringLiteral("getUsuarios");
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
        QCOMPARE(test::runTask(accesos.Acceder(correo, pass), 10000).get(QStringLiteral("err")).toInt(), 0);
        const Map r = test::runTask(accesos.dwMenu(), 10000);
        test::runTask(accesos.Close(), 10000);
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), 0);
        QStringList got;
        for (const QVariant &v : r.list(QStringLiteral("dataResult"))) {
            const Map module = values::toMap(v);
            got.append(module.text(QStringLiteral("cod_mnu")));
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
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), msj.isEmpty() ? 0 : 1);
        if (!msj.isEmpty())
            QCOMPARE(r.text(QStringLiteral("msj")), msj);
    }

    void recuperar_data()
    {
        QTest::addColumn<QString>("correo");
        QTest::addColumn<bool>("known");
        QTest::newRow("administrator") << kAdmin << true;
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
        QTest::newRow("category 2 as text") << QVariant(QStringLiteral("2")) << 2;
    }

    void videosList()
    {
        QFETCH(QVariant, tp);
        QFETCH(int, category);

        QStringList expectedTitles;
        for (const QJsonValue &v : readDataJson(QStringLiteral("videos.json")).array()) {
            if (v.toObject().value(QStringLiteral("tp")).toInt() == category)
                expectedTitles.append(v.toObject().value(QStringLiteral("title")).toString());
        }
        QVERIFY(!expectedTitles.isEmpty());

        clsplataforma plataforma;
        plataforma.initialize();
        plataforma.tesmar1_server = m_standin.base + QStringLiteral("/tesmar1");
        Map request;
        request.put(QStringLiteral("cls"), QStringLiteral("herramientas"));
        request.put(QStringLiteral("funcion"), QStringLiteral("VideosList"));
        request.put(QStringLiteral("tp"), tp);
        const Map r = test::runTask(plataforma.APGeneral(request), 10000);
        QVERIFY2(r.get(QStringLiteral("err")).toInt() == 0, qPrintable(r.text(QStringLiteral("msj"))));
        const Map data = base64::tomap(r.text(QStringLiteral("dataResult")), true);
        const QVariantList list = base64::tolist(data.text(QStringLiteral("List")), true);

        QStringList titles;
        for (const QVariant &v : list) {
            const Map entry = values::toMap(v);
            titles.append(entry.text(QStringLiteral("title")));
            QCOMPARE(values::toInteger(entry.get(QStringLiteral("tp"))), category);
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
        for (const char *name : {"modulos.json", "videos.json", "notas.html", "condi.html"})
            QVERIFY(QFile::copy(dataFile(QLatin1String(name)), dir.filePath(QLatin1String(name))));
        const QString pass = QStringLiteral("a+b c&d=1%20");
        QJsonObject user{{"cod_vn", "77"},   {"cod_user", "9"}, {"correo", "caja@otra.example.com"},
                         {"nom_em", "Otra"}, {"pass", pass},    {"rango", 2},
                         {"modulos", QJsonArray{"EMP"}}};
        QFile users(dir.filePath(QStringLiteral("users.json")));
        QVERIFY(users.open(QIODevice::WriteOnly));
        users.write(QJsonDocument(QJsonObject{{"usuarios", QJsonArray{user}}}).toJson());
        users.close();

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
        QCOMPARE(QStringList(record.keys()),
                 (QStringList{"cod_user", "cod_vn", "correo", "nom_em", "pass", "rango"}));

        // The demo users are not in this folder.
        r = test::runTask(api.Setup(apiRequest(QStringLiteral("accesos"), QStringLiteral("login"),
                                               {{QStringLiteral("correo"), kAdmin}, {QStringLiteral("pass"), kAdminPass}})),
                          10000);
        QCOMPARE(r.text(QStringLiteral("msj")), kWrongLogin);

        // Several answers in a row through the fixed port.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(test::runTask(api.VeryServ(other.base), 10000).get(QStringLiteral("err")).toInt(), 0);

        // The port is taken now: a second program on it gives up.
        Standin busy;
        QVERIFY(!busy.start({QStringLiteral("--port"), QString::number(port), QStringLiteral("--quiet")}));
        QCOMPARE(busy.finish(), 1);
        QVERIFY(QString::fromUtf8(busy.process->readAllStandardError()).contains(QStringLiteral("cannot listen")));

        // SIGINT ends it cleanly too.
        QCOMPARE(other.stop(SIGINT), 0);
    }

    void badArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing data folder")
            << QStringList{"--data", "/nonexistent/vorn-demo"} << 1 << QStringLiteral("users.json");
        QTest::newRow("port out of range") << QStringList{"--port", "70000"} << 2 << QStringLiteral("not a port number");
        QTest::newRow("port not a number") << QStringList{"--port", "x1"} << 2 << QStringLiteral("not a port number");
        QTest::newRow("port without value") << QStringList{"--port"} << 2 << QStringLiteral("needs a value");
        QTest::newRow("unknown argument") << QStringList{"--verbose"} << 2 << QStringLiteral("unknown argument");
    }

    void badArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        Standin s;
        QVERIFY(!s.start(args));
        QCOMPARE(s.finish(), exitCode);
        QVERIFY(!s.out.contains(QStringLiteral("listening")));
        const QString err = QString::fromUtf8(s.process->readAllStandardError());
        QVERIFY2(err.contains(error), qPrintable(err));
    }

    void malformedDataFile()
    {
        QTemporaryDir dir;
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
};

QTEST_GUILESS_MAIN(tst_demostandin)
#include "tst_demostandin.moc"
