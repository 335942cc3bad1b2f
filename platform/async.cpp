#include "platform/async.h"

#include <QHash>
#include <QMap>
#include <QTimerEvent>

namespace vorn::async {

namespace {

// How many times the quit goes over the list of suspended coroutines: a
// coroutine it resumes completes every further wait at once, so the first
// round ends them all; the others only bound a wait of another kind.
constexpr int kEndRounds = 8;

int g_ending = 0;
quint64 g_nextId = 1;

// The suspended coroutines by age (the oldest resumes first at the quit).
QMap<quint64, std::shared_ptr<detail::Suspension>> &suspended()
{
    static QMap<quint64, std::shared_ptr<detail::Suspension>> list;
    return list;
}

// Receives the timer events of pauses and turns, and the queued resumptions.
class Dispatcher : public QObject
{
public:
    int startWait(int ms, const std::shared_ptr<detail::Suspension> &wait)
    {
        const int id = startTimer(std::chrono::milliseconds(ms));
        if (id != 0)
            m_timers.insert(id, wait);
        return id;
    }
    void stopWait(int id)
    {
        if (m_timers.remove(id))
            killTimer(id);
    }

protected:
    void timerEvent(QTimerEvent *event) override
    {
        const int id = event->timerId();
        killTimer(id);
        const std::weak_ptr<detail::Suspension> weak = m_timers.take(id);
        if (auto wait = weak.lock(); wait && wait->open())
            wait->completeNow();
    }

private:
    QHash<int, std::weak_ptr<detail::Suspension>> m_timers;
};

QPointer<Dispatcher> g_dispatcher;

Dispatcher *theDispatcher()
{
    if (!g_dispatcher)
        g_dispatcher = new Dispatcher();
    if (!g_dispatcher->parent() && QCoreApplication::instance())
        g_dispatcher->setParent(QCoreApplication::instance());
    return g_dispatcher;
}

// Waits for a timer of the dispatcher: 0 ms is one turn of the event loop.
class TimerWait
{
public:
    explicit TimerWait(int ms) : m_ms(ms < 0 ? 0 : ms) {}

    bool await_ready() const noexcept { return endingWaits(); }

    void await_suspend(std::coroutine_handle<> h)
    {
        m_wait = detail::Suspension::suspend(h);
        Dispatcher *d = theDispatcher();
        const int id = d->startWait(m_ms, m_wait);
        QPointer<Dispatcher> guard(d);
        m_wait->setRelease([guard, id]() {
            if (guard)
                guard->stopWait(id);
        });
        if (id == 0)
            m_wait->complete();
    }

    void await_resume() const noexcept {}

private:
    int m_ms;
    std::shared_ptr<detail::Suspension> m_wait;
};

} // namespace

namespace detail {

QObject *dispatcher()
{
    return theDispatcher();
}

Suspension::Suspension(std::coroutine_handle<> handle) : m_handle(handle), m_id(g_nextId++) {}

Suspension::~Suspension() = default;

std::shared_ptr<Suspension> Suspension::suspend(std::coroutine_handle<> handle)
{
    std::shared_ptr<Suspension> wait(new Suspension(handle));
    suspended().insert(wait->m_id, wait);
    return wait;
}

void Suspension::complete()
{
    if (!open())
        return;
    m_completed = true;
    QMetaObject::invokeMethod(
        dispatcher(), [self = shared_from_this()]() { self->resume(); }, Qt::QueuedConnection);
}

void Suspension::completeNow()
{
    if (!open())
        return;
    m_completed = true;
    resume();
}

void Suspension::resume()
{
    if (m_resumed)
        return;
    m_resumed = true;
    // Alive until the coroutine has run on: the frame that holds it may end.
    const std::shared_ptr<Suspension> self = shared_from_this();
    suspended().remove(m_id);
    if (m_release) {
        const std::function<void()> release = std::move(m_release);
        m_release = nullptr;
        release();
    }
    m_handle.resume();
}

} // namespace detail

void endPendingWaits()
{
    ++g_ending;
    // Objects released on the way out (pages, boxes) go before their
    // coroutines resume, so that these find them gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int round = 0; round < kEndRounds && !suspended().isEmpty(); ++round) {
        const QList<std::shared_ptr<detail::Suspension>> waits = suspended().values();
        for (const std::shared_ptr<detail::Suspension> &wait : waits) {
            if (wait->m_resumed)
                continue;
            wait->resume();
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    --g_ending;
}

bool endingWaits()
{
    return g_ending > 0;
}

int pendingWaits()
{
    return int(suspended().size());
}

QCoro::Task<> yieldTurn()
{
    co_await TimerWait(0);
}

QCoro::Task<> pause(int ms)
{
    co_await TimerWait(ms);
}

} // namespace vorn::async
