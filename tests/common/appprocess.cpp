/*
 * Runs the built application as a separate, headless process. AccountFolders sets up a temporary
 * documents folder and a private runtime folder. It points the XDG variables, the offscreen Qt
 * platform and the logging rules at them, and the test writes its stores into the same folders.
 * AppProcess starts the program with that environment and merges its two output channels. Output
 * is collected only when a wait calls readOutput, so printed() sees only what the last wait read.
 * Destroying a running AppProcess kills it.
 */
#include "appprocess.h"

#include "core/local/clsservidor.h"
#include "core/util/base64.h"
#include "platform/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <csignal>

namespace vorn::test {

AccountFolders::AccountFolders()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    m_runtime = m_other.filePath(QStringLiteral("runtime"));
    // The runtime folder is owner-only because the XDG base directory rules require that mode for
    // it.
    QDir().mkdir(m_runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), m_docs.root());
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    m_env.insert(QStringLiteral("XDG_CACHE_HOME"), m_other.filePath(QStringLiteral("cache")));
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_other.filePath(QStringLiteral("config")));
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // This turns on the "vorn" info category, whose lines tests wait for with waitForLine.
    m_env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vorn.info=true"));
}

void AccountFolders::storeServer(const QString &address)
{
    clsservidor store;
    store.initialize();
    // If the address is rejected, QVERIFY fails the running test.
    QVERIFY(store.seturl(address));
}

void AccountFolders::writeSession(const Map &session)
{
    QVERIFY(files::writeAtomic(files::docPath(QStringLiteral("memoria.dll")),
                               base64::createjson(session, true).toUtf8()));
}

AppProcess::AppProcess(const QString &program, const QProcessEnvironment &environment) : m_program(program)
{
    m_process.setProcessEnvironment(environment);
    // Merging the channels means one readAll picks up both stdout and stderr.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

AppProcess::~AppProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(kMinWaitMs);
    }
}

bool AppProcess::start()
{
    m_process.start(m_program, {});
    return m_process.waitForStarted(kMinWaitMs);
}

void AppProcess::readOutput()
{
    // readAll does not block, so this drains only what is already buffered.
    const QByteArray more = m_process.readAll();
    if (more.isEmpty())
        return;
    m_output += more;
    // Shown as it comes, for a test that fails.
    QTextStream(stderr) << more;
}

bool AppProcess::printed(const QString &text) const
{
    return output().contains(text);
}

bool AppProcess::waitForLine(const QString &text, int timeoutMs)
{
    return waitUntil(
        [&] {
            readOutput();
            // The wait also stops once the process has ended. The second printed() check then
            // turns an end without the line into false.
            return printed(text) || m_process.state() == QProcess::NotRunning;
        },
        timeoutMs) &&
           printed(text);
}

bool AppProcess::signal(int number)
{
    const qint64 pid = m_process.processId();
    // processId() is 0 when no process is running, so nothing is sent in that case. kill returns 0
    // on success.
    return pid > 0 && ::kill(pid_t(pid), number) == 0;
}

bool AppProcess::waitForEnd(int timeoutMs)
{
    const bool ended = waitUntil(
        [&] {
            readOutput();
            return m_process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    // A last read picks up output written just before the process ended.
    readOutput();
    return ended;
}

} // namespace vorn::test
