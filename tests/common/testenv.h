#pragma once
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace vorn::test {

// A fresh documents folder for a test: points XDG_DATA_HOME at a temporary
// folder that lives as long as the object.
class TempDocuments
{
public:
    TempDocuments();
    ~TempDocuments();
    QString root() const { return m_dir.path(); }
    // The application's documents folder inside it.
    QString documents() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

// Captures the console log lines written while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString &text) const;
    void clear();
};

// The time-outs of the waits below only bound a test that fails: a wait ends
// as soon as its condition holds. A loaded machine (the whole suite run in
// parallel) can be many times slower than an idle one, so no wait gives up
// before this many milliseconds, whatever a test asks for.
inline constexpr int kMinWaitMs = 30000;

// Runs a task to completion on the event loop of the test (the UI thread
// stays live meanwhile), failing after the time-out. Only for tests.
template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 20000);
// Lets the event loop run until the condition holds (true) or the time-out
// has passed (false).
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000);

} // namespace vorn::test

#include "testenv_impl.h"
