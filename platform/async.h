#pragma once
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <chrono>
#include <coroutine>
#include <memory>

// Waiting helpers of the platform layer. Every wait of the application goes
// through QCoro tasks; these helpers add the guards QCoro 0.8 lacks.
namespace vorn::async {

// One turn of the event loop.
QCoro::Task<> yieldTurn();
// A pause of the given number of milliseconds (the UI stays live).
QCoro::Task<> pause(int ms);

namespace detail {
struct SignalWaitState {
    std::coroutine_handle<> handle;
    QMetaObject::Connection signalConn;
    QMetaObject::Connection destroyedConn;
    bool fired = false;
    bool ok = false;
};
} // namespace detail

// Awaitable that resumes when the sender emits the signal, or when the sender
// is destroyed before that (QCoro's own signal wait never resumes then). The
// result is true when the signal came, false when the sender went away.
// Resumption is always queued to the event loop, never inside the emitter.
template <typename T, typename Signal>
class SignalOrGone
{
public:
    SignalOrGone(T *sender, Signal signal) : m_sender(sender), m_signal(signal) {}

    bool await_ready() const noexcept { return m_sender.isNull(); }

    void await_suspend(std::coroutine_handle<> h)
    {
        m_state = std::make_shared<detail::SignalWaitState>();
        m_state->handle = h;
        std::weak_ptr<detail::SignalWaitState> weak = m_state;
        auto fire = [weak](bool ok) {
            auto st = weak.lock();
            if (!st || st->fired)
                return;
            st->fired = true;
            st->ok = ok;
            QObject::disconnect(st->signalConn);
            QObject::disconnect(st->destroyedConn);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [st]() { st->handle.resume(); }, Qt::QueuedConnection);
        };
        m_state->signalConn = QObject::connect(m_sender.data(), m_signal, QCoreApplication::instance(),
                                               [fire]() { fire(true); });
        m_state->destroyedConn = QObject::connect(m_sender.data(), &QObject::destroyed,
                                                  QCoreApplication::instance(), [fire]() { fire(false); });
    }

    bool await_resume() const noexcept { return m_state ? m_state->ok : false; }

private:
    QPointer<T> m_sender;
    Signal m_signal;
    std::shared_ptr<detail::SignalWaitState> m_state;
};

template <typename T, typename Signal>
SignalOrGone<T, Signal> signalOrGone(T *sender, Signal signal)
{
    return SignalOrGone<T, Signal>(sender, signal);
}

} // namespace vorn::async
