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

// The bound of a wait asked for with this time-out.
constexpr int waitBound(int timeoutMs)
{
    return timeoutMs > kMinWaitMs ? timeoutMs : kMinWaitMs;
}

// For a test function that calls members of accessibility interfaces taken
// from a window's tree: those of a web view come from the web engine, whose
// objects carry no C++ type information, and the undefined-behaviour
// sanitizer's check of the dynamic type would take such a live object for
// one of a wrong type. Only that check is left out of the function.
#define VORN_NO_VPTR_CHECK __attribute__((no_sanitize("vptr")))

// Runs a task to completion on the event loop of the test (the UI thread
// stays live meanwhile), failing after the time-out. Only for tests.
template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 20000);
// Lets the event loop run until the condition holds (true) or the time-out
// has passed (false).
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000);

} // namespace vorn::test

#include "testenv_impl.h"

// The same rule for QtTest's QTRY_* waits (5 s unless a test says otherwise):
// their time-out is raised to the bound above. Every QTRY_* macro expands
// QTRY_IMPL where it is used, so this covers them all, with or without a
// time-out of their own.
#include <QtTest/qtestcase.h>
#undef QTRY_IMPL
#define QTRY_IMPL(expr, timeout) \
    const int qt_test_timeoutValue = vorn::test::waitBound(timeout); \
    const int qt_test_step = 50; \
    { QTRY_LOOP_IMPL(expr, qt_test_timeoutValue, qt_test_step) } \
    QTRY_TIMEOUT_DEBUG_IMPL(expr, qt_test_timeoutValue, qt_test_step)
