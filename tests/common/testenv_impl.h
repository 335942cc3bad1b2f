/*
 * Implements runTask. A driver coroutine awaits the task and writes its result and a done flag
 * through pointers. Meanwhile the caller spins the event loop, flushing deferred deletions, until
 * the flag is set or the bound (at least kMinWaitMs) passes. On time-out it aborts the process
 * with qFatal.
 */
#pragma once
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTest>
#include <QCoro/QCoroTask>

#include <algorithm>
#include <optional>

namespace vorn::test {

namespace detail {
template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::optional<T> *out, bool *done)
{
    *out = co_await task;
    *done = true;
}
inline QCoro::Task<void> driveVoid(QCoro::Task<void> task, bool *done)
{
    co_await task;
    *done = true;
}
} // namespace detail

template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs)
{
    auto out = std::make_shared<std::optional<T>>();
    auto done = std::make_shared<bool>(false);
    // driver is declared after out and done, so it is destroyed before them and never writes
    // through pointers that have gone away.
    auto driver = detail::drive<T>(std::move(task), out.get(), done.get());
    QDeadlineTimer deadline(std::max(timeoutMs, kMinWaitMs));
    while (!*done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (!*done) {
        qFatal("runTask: the task did not complete within %d ms", std::max(timeoutMs, kMinWaitMs));
    }
    // This line is reached only when done is set, so the optional holds the awaited value, which
    // is moved out to the caller.
    return std::move(**out);
}

template <>
inline void runTask<void>(QCoro::Task<void> task, int timeoutMs)
{
    auto done = std::make_shared<bool>(false);
    auto driver = detail::driveVoid(std::move(task), done.get());
    QDeadlineTimer deadline(std::max(timeoutMs, kMinWaitMs));
    while (!*done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (!*done)
        qFatal("runTask: the task did not complete within %d ms", std::max(timeoutMs, kMinWaitMs));
}

} // namespace vorn::test
