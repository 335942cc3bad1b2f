#pragma once
#include <QtGlobal>

#include <memory>

// Guards for work that waits: tickets that tell a late answer from a current
// one, and a per-flow in-flight mark that keeps a second start out while the
// first still runs.
namespace vorn {

class TicketCounter;

// One request's place in a line of requests of the same kind. After every
// co_await the holder asks current(): false once a newer ticket of the same
// counter was handed out, the counter was reset, or the counter (and so its
// owner) is gone. A default-made ticket belongs to no counter and stays
// current.
class Ticket
{
public:
    Ticket() = default;
    bool current() const;
    // The ticket's number (0 for a default-made ticket).
    quint64 id() const { return m_id; }
    // True for a default-made ticket.
    bool isFree() const { return !m_bound; }

private:
    friend class TicketCounter;
    Ticket(std::weak_ptr<quint64> latest, quint64 id) : m_latest(std::move(latest)), m_id(id), m_bound(true) {}
    std::weak_ptr<quint64> m_latest;
    quint64 m_id = 0;
    bool m_bound = false;
};

// Hands out tickets; each new ticket supersedes all earlier ones. Keep it as
// a member of the object whose work it orders: when that object goes, its
// tickets stop being current.
class TicketCounter
{
public:
    TicketCounter() = default;
    TicketCounter(const TicketCounter &) = delete;
    TicketCounter &operator=(const TicketCounter &) = delete;

    // A new ticket; every ticket given before is no longer current.
    Ticket next();
    // Supersedes every ticket given so far without starting anything new.
    void reset();
    // The number of the newest ticket (0 before the first).
    quint64 latest() const { return *m_latest; }

private:
    std::shared_ptr<quint64> m_latest = std::make_shared<quint64>(0);
};

class InFlight;

// The proof that a flow is running, held for as long as it runs (a local of
// the flow's coroutine). It releases the flow when it is destroyed or
// release() is called, on every way out. An empty guard (the flow was
// already running) tests false.
class FlowGuard
{
public:
    FlowGuard() = default;
    ~FlowGuard() { release(); }
    FlowGuard(FlowGuard &&other) noexcept : m_flag(std::move(other.m_flag)) { other.m_flag.reset(); }
    FlowGuard &operator=(FlowGuard &&other) noexcept;
    FlowGuard(const FlowGuard &) = delete;
    FlowGuard &operator=(const FlowGuard &) = delete;

    explicit operator bool() const { return !m_flag.expired(); }
    void release();

private:
    friend class InFlight;
    explicit FlowGuard(std::weak_ptr<bool> flag) : m_flag(std::move(flag)) {}
    std::weak_ptr<bool> m_flag;
};

// One flow's in-flight mark, kept as a member of the flow's owner:
//
//     auto flow = m_login.tryStart();
//     if (!flow)
//         co_return; // a tap while the login still runs starts nothing
//
// The mark goes with its owner, so a guard outliving it releases nothing.
class InFlight
{
public:
    InFlight() = default;
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;

    // A holding guard when the flow was idle; an empty one while it runs.
    FlowGuard tryStart();
    bool running() const { return *m_running; }
    // The running flow no longer counts (its owner ended it, e.g. by a
    // change of what it depends on): the flow is idle at once, and its
    // guard releases nothing when it goes.
    void abandon() { m_running = std::make_shared<bool>(false); }

private:
    std::shared_ptr<bool> m_running = std::make_shared<bool>(false);
};

} // namespace vorn
