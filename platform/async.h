#pragma once
#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

// Waiting helpers of the platform layer. Every wait of the application goes
// through QCoro tasks; these helpers add the guards QCoro 0.8 lacks.
//
// Every coroutine that waits for something other than another task waits in
// one of the helpers here (or one built on detail::Suspension). They keep the
// list of the coroutines suspended in them, so that the quit can end them all:
// once the event loop has ended nothing would ever resume them, and their
// frames (and what they hold) would stay behind.
namespace vorn::async {

// One turn of the event loop.
QCoro::Task<> yieldTurn();
// A pause of the given number of milliseconds (the UI stays live).
QCoro::Task<> pause(int ms);

// For the quit, after the event loop has ended and the window with its pages
// is gone: objects whose deletion was deferred are deleted, then every
// coroutine still suspended in a wait of this layer is resumed at once, on
// the calling thread, as if what it waits for had gone away (a signal wait
// gives false, a script gives no result, a background result not ready yet a
// default value; a pause or a turn simply ends), and runs on to its end or
// its next wait; a wait begun meanwhile completes at once the same way. Then
// what those coroutines released with deleteLater() is deleted. Runs no
// event loop and delivers no other event; bounded.
void endPendingWaits();
// True while endPendingWaits() runs. The layer then starts nothing new: no
// request, no box or dialog, no background write.
bool endingWaits();
// How many coroutines are suspended in waits of this layer now.
int pendingWaits();

namespace detail {

// One coroutine suspended in a wait of this layer, listed until it resumes.
// UI thread only.
class Suspension : public std::enable_shared_from_this<Suspension>
{
public:
    // Lists the suspended coroutine; it resumes through complete() or the quit.
    static std::shared_ptr<Suspension> suspend(std::coroutine_handle<> handle);
    ~Suspension();
    Suspension(const Suspension &) = delete;
    Suspension &operator=(const Suspension &) = delete;

    // Runs once just before the coroutine resumes, however it resumes, never
    // inside the emitter of what completed the wait: disconnects, stops, frees.
    void setRelease(std::function<void()> release) { m_release = std::move(release); }
    // Neither completed nor ended: the awaited thing may still come.
    bool open() const { return !m_completed && !m_resumed; }
    // The awaited thing came: the coroutine resumes on a later turn of the
    // event loop (or at once with the quit, if that comes first).
    void complete();
    // The awaited thing came and the caller is the event loop itself (a timer
    // event): the coroutine resumes now.
    void completeNow();

private:
    explicit Suspension(std::coroutine_handle<> handle);
    friend void vorn::async::endPendingWaits();
    void resume();

    std::coroutine_handle<> m_handle;
    std::function<void()> m_release;
    quint64 m_id = 0;
    bool m_completed = false;
    bool m_resumed = false;
};

// The object that receives the layer's timer events and queued resumptions
// (UI thread).
QObject *dispatcher();

struct SignalWaitState {
    QMetaObject::Connection signalConn;
    QMetaObject::Connection destroyedConn;
    bool ok = false;
};

} // namespace detail

// Awaitable that resumes when the sender emits the signal, or when the sender
// is destroyed before that (QCoro's own signal wait never resumes then). The
// result is true when the signal came, false when the sender went away (or
// the quit ended the wait). Resumption is always queued to the event loop,
// never inside the emitter.
template <typename T, typename Signal>
class SignalOrGone
{
public:
    SignalOrGone(T *sender, Signal signal) : m_sender(sender), m_signal(signal) {}

    bool await_ready() const noexcept { return m_sender.isNull() || endingWaits(); }

    void await_suspend(std::coroutine_handle<> h)
    {
        m_state = std::make_shared<detail::SignalWaitState>();
        m_wait = detail::Suspension::suspend(h);
        std::weak_ptr<detail::Suspension> weakWait = m_wait;
        std::weak_ptr<detail::SignalWaitState> weakState = m_state;
        auto fire = [weakWait, weakState](bool ok) {
            auto wait = weakWait.lock();
            auto st = weakState.lock();
            if (!wait || !st || !wait->open())
                return;
            st->ok = ok;
            QObject::disconnect(st->signalConn);
            QObject::disconnect(st->destroyedConn);
            wait->complete();
        };
        m_state->signalConn = QObject::connect(m_sender.data(), m_signal, detail::dispatcher(), [fire]() { fire(true); });
        m_state->destroyedConn =
            QObject::connect(m_sender.data(), &QObject::destroyed, detail::dispatcher(), [fire]() { fire(false); });
        m_wait->setRelease([weakState]() {
            if (auto st = weakState.lock()) {
                QObject::disconnect(st->signalConn);
                QObject::disconnect(st->destroyedConn);
            }
        });
    }

    bool await_resume() const noexcept { return m_state ? m_state->ok : false; }

private:
    QPointer<T> m_sender;
    Signal m_signal;
    std::shared_ptr<detail::SignalWaitState> m_state;
    std::shared_ptr<detail::Suspension> m_wait;
};

template <typename T, typename Signal>
SignalOrGone<T, Signal> signalOrGone(T *sender, Signal signal)
{
    return SignalOrGone<T, Signal>(sender, signal);
}

// Awaitable result of work running off the UI thread: resumes on a turn of
// the event loop after the future has finished and gives its result; a
// default value when the quit ended the wait before a result came.
template <typename T>
class FutureResult
{
public:
    explicit FutureResult(QFuture<T> future) : m_future(std::move(future)) {}

    bool await_ready() const noexcept { return m_future.isFinished() || endingWaits(); }

    void await_suspend(std::coroutine_handle<> h)
    {
        m_wait = detail::Suspension::suspend(h);
        std::weak_ptr<detail::Suspension> weak = m_wait;
        auto *watcher = new QFutureWatcher<T>(detail::dispatcher());
        QObject::connect(watcher, &QFutureWatcherBase::finished, detail::dispatcher(), [weak]() {
            if (auto wait = weak.lock(); wait && wait->open())
                wait->complete();
        });
        // Deleted at the resumption, outside its own signal.
        m_wait->setRelease([watcher]() { delete watcher; });
        watcher->setFuture(m_future);
    }

    T await_resume()
    {
        if (m_future.isFinished() && m_future.resultCount() > 0)
            return m_future.result();
        return T();
    }

private:
    QFuture<T> m_future;
    std::shared_ptr<detail::Suspension> m_wait;
};

template <typename T>
FutureResult<T> resultOf(QFuture<T> future)
{
    return FutureResult<T>(std::move(future));
}

} // namespace vorn::async
