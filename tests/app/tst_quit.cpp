// The built application ended by SIGTERM or SIGINT quits as it does when its
// window is closed: it exits normally and leaves none of its working files,
// whatever it shows at that moment; and what a run that was killed left is
// gone once the next one has started.
#include "answers.h"
#include "appprocess.h"
#include "standin.h"
#include "testenv.h"

#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#ifndef VORN_EXE
#error "VORN_EXE must name the built application (tests/CMakeLists.txt sets it)"
#endif

using namespace vorn;
using vorn::test::AccountFolders;
using vorn::test::AppProcess;
using vorn::test::waitUntil;
using vorn::test::writeBytes;

namespace {

// The application's run folders under a runtime folder.
QStringList runFolders(const QString &base)
{
    return QDir(base).entryList({QStringLiteral("run-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

QStringList everything(const QString &base)
{
    return QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class TstQuit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signalQuitsAndLeavesNothing_data();
    void signalQuitsAndLeavesNothing();
    void signalQuitsWhateverIsOpen_data();
    void signalQuitsWhateverIsOpen();
};

void TstQuit::signalQuitsAndLeavesNothing_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TstQuit::signalQuitsAndLeavesNothing()
{
    QFETCH(int, signal);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkdir(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString base = runtime + QStringLiteral("/vorn");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    auto startApp = [&](QProcess &app) {
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(VORN_EXE), {});
        return app.waitForStarted(30000);
    };

    // A run killed outright leaves its folder.
    QString killedRun;
    {
        QProcess killed;
        QVERIFY(startApp(killed));
        QVERIFY(waitUntil([&] { return runFolders(base).size() == 1; }, 60000));
        killedRun = runFolders(base).first();
        writeBytes(base + QLatin1Char('/') + killedRun + QStringLiteral("/page-1.html"), "<html>Cliente</html>");
        killed.kill();
        QVERIFY(killed.waitForFinished(30000));
        QCOMPARE(runFolders(base), QStringList{killedRun});
    }

    // The next run removes it and makes its own.
    QProcess app;
    QVERIFY(startApp(app));
    QVERIFY(waitUntil(
        [&] {
            const QStringList runs = runFolders(base);
            return runs.size() == 1 && runs.first() != killedRun;
        },
        60000));
    QVERIFY(!QFileInfo::exists(base + QLatin1Char('/') + killedRun + QStringLiteral(".lock")));
    const QString run = base + QLatin1Char('/') + runFolders(base).first();
    // What the run writes there (page files) goes with it.
    QVERIFY(QDir(run).mkdir(QStringLiteral("grid-1")));
    writeBytes(run + QStringLiteral("/grid-1/clientes.html"), "<html>Cliente</html>");

    QCOMPARE(::kill(pid_t(app.processId()), signal), 0);
    QVERIFY(app.waitForFinished(60000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QCOMPARE(everything(base), QStringList());
}

namespace {

// What the stand-in answers to the download of the user's routes.
enum class RoutesAnswer {
    Held,    // not before the test ends: the busy overlay stays over the menu
    Refused, // an error: the application shows it in a box
};

QString functionOf(const standin::Request &req)
{
    return test::sentJson(req).value(QStringLiteral("function")).toString();
}

bool routesAsked(const standin::Server &server)
{
    for (const standin::Request &req : server.requests("/api.php"))
        if (functionOf(req) == QLatin1String("getRutas"))
            return true;
    return false;
}

} // namespace

void TstQuit::signalQuitsWhateverIsOpen_data()
{
    QTest::addColumn<int>("routes");
    QTest::addColumn<int>("signal");
    QTest::newRow("busy overlay over a held request, SIGTERM") << int(RoutesAnswer::Held) << int(SIGTERM);
    QTest::newRow("busy overlay over a held request, SIGINT") << int(RoutesAnswer::Held) << int(SIGINT);
    QTest::newRow("error box, SIGTERM") << int(RoutesAnswer::Refused) << int(SIGTERM);
    QTest::newRow("error box, SIGINT") << int(RoutesAnswer::Refused) << int(SIGINT);
}

void TstQuit::signalQuitsWhateverIsOpen()
{
    QFETCH(int, routes);
    QFETCH(int, signal);
    standin::Server server;
    server.on("/api.php", [routes](const standin::Request &req) {
        standin::Reply reply;
        if (functionOf(req) != QLatin1String("getRutas")) {
            reply.body = standin::apiAnswer(1, "");
        } else if (RoutesAnswer(routes) == RoutesAnswer::Held) {
            // Answered only when the server goes, at the end of the test.
            reply.body = standin::apiAnswer(1, "", standin::jsonString(standin::b64("[]")));
            reply.delayMs = 120000;
        } else {
            reply.body = standin::apiAnswer(0, "Servicio en mantenimiento.");
        }
        return reply;
    });
    AccountFolders account;
    account.storeServer(QString::fromStdString(server.baseUrl()));
    Map session;
    session.put(QStringLiteral("cod_vn"), QStringLiteral("4471"));
    session.put(QStringLiteral("cod_user"), QStringLiteral("U1"));
    session.put(QStringLiteral("correo"), QStringLiteral("ana@example.com"));
    session.put(QStringLiteral("nom_em"), QStringLiteral("Tienda Sol"));
    session.put(QStringLiteral("pass"), QStringLiteral("secreto 1"));
    session.put(QStringLiteral("rango"), 1);
    account.writeSession(session);

    AppProcess app(QStringLiteral(VORN_EXE), account.environment());
    QVERIFY(app.start());
    // The menu opens on its routes tab, which downloads the routes under
    // its busy overlay.
    if (RoutesAnswer(routes) == RoutesAnswer::Held)
        QVERIFY(waitUntil([&] { return routesAsked(server); }, 60000));
    else
        QVERIFY(app.waitForLine(QStringLiteral("message box open: ¡Error!")));
    QCOMPARE(runFolders(account.runBase()).size(), 1);
    const size_t asked = server.requests().size();

    QVERIFY(app.signal(signal));
    QVERIFY2(app.waitForEnd(), "the application is still running after the signal");
    QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.process().exitCode(), 0);
    QVERIFY(app.printed(QStringLiteral("quit asked by a signal")));
    QCOMPARE(everything(account.runBase()), QStringList());
    // Nothing was sent once the signal came.
    QCOMPARE(server.requests().size(), asked);
}

QTEST_GUILESS_MAIN(TstQuit)
#include "tst_quit.moc"
