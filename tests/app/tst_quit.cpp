// The built application ended by SIGTERM or SIGINT quits as it does when its
// window is closed: it exits normally and leaves none of its working files;
// and what a run that was killed left is gone once the next one has started.
#include "answers.h"
#include "testenv.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#ifndef VORN_EXE
#error "VORN_EXE must name the built application (tests/CMakeLists.txt sets it)"
#endif

using namespace vorn;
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

QTEST_GUILESS_MAIN(TstQuit)
#include "tst_quit.moc"
