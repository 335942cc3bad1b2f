/*
 * Provides the shared test helpers. TempDocuments points XDG_DATA_HOME at a temporary folder and
 * puts the old value back. LogCapture chains a process-wide message handler that records every
 * message text. waitUntil spins the event loop until a condition holds. The captured lines, the
 * count of live captures and the previous handler are global, all guarded by one mutex, so nested
 * captures share the same lines.
 */
#include "testenv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStandardPaths>

#include <algorithm>

namespace vorn::test {

TempDocuments::TempDocuments()
{
    m_old = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", m_dir.path().toUtf8());
}

TempDocuments::~TempDocuments()
{
    if (m_old.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", m_old);
}

QString TempDocuments::documents() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

static QMutex g_logMutex;
static QStringList g_lines;
static int g_captures = 0;
static QtMessageHandler g_previous = nullptr;

static void captureHandler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    {
        QMutexLocker lock(&g_logMutex);
        g_lines.append(msg);
    }
    if (g_previous)
        g_previous(type, ctx, msg);
}

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_logMutex);
    // Only the first live capture clears the lines and installs the handler. Later ones only raise
    // the count. The last one destroyed puts the previous handler back.
    if (g_captures++ == 0) {
        g_lines.clear();
        g_previous = qInstallMessageHandler(captureHandler);
    }
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&g_logMutex);
    if (--g_captures == 0)
        qInstallMessageHandler(g_previous);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&g_logMutex);
    return g_lines;
}

bool LogCapture::contains(const QString &text) const
{
    QMutexLocker lock(&g_logMutex);
    for (const QString &l : std::as_const(g_lines))
        if (l.contains(text))
            return true;
    return false;
}

void LogCapture::clear()
{
    QMutexLocker lock(&g_logMutex);
    g_lines.clear();
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    // The bound is never below kMinWaitMs, so a short time-out asked for by a test becomes 30000
    // ms.
    QDeadlineTimer deadline(std::max(timeoutMs, kMinWaitMs));
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        // Objects queued with deleteLater are destroyed on each turn of the loop, so teardown that
        // depends on them goes on during the wait.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace vorn::test
