#pragma once

namespace vorn::test {

// Every view event posted before the call (events::post, to any owner) has
// been delivered: a marker posted behind them has reached a wait of its own
// (so no handler of an owner sees it). For checks that an event did NOT
// come: they hold once the marker is through, however slow the machine.
void eventsDelivered();

} // namespace vorn::test
