/*
 * Tickets and flow guards hold their counter or running flag only weakly, so when the owner drops
 * it, tickets go stale and guards release nothing.
 */
#include "platform/guards.h"

namespace vorn {

bool Ticket::current() const
{
    if (!m_bound)
        return true;
    const auto latest = m_latest.lock();
    // Example: ticket 4 stops being current once next() hands out 5.
    return latest && *latest == m_id;
}

Ticket TicketCounter::next()
{
    return Ticket(m_latest, ++*m_latest);
}

void TicketCounter::reset()
{
    ++*m_latest;
}

FlowGuard &FlowGuard::operator=(FlowGuard &&other) noexcept
{
    if (this != &other) {
        release();
        m_flag = std::move(other.m_flag);
        other.m_flag.reset();
    }
    return *this;
}

void FlowGuard::release()
{
    if (const auto flag = m_flag.lock())
        *flag = false;
    m_flag.reset();
}

FlowGuard InFlight::tryStart()
{
    if (*m_running)
        return FlowGuard();
    *m_running = true;
    return FlowGuard(m_running);
}

} // namespace vorn
