#pragma once

namespace vorn::test {

// Every view event posted before the call (events::post, to any owner) has
// been delivered, and so have those their delivery posted in turn, a few
// hops deep: a marker posted behind them has gone round that many times,
// each time reaching a wait of its own (so no handler of an owner sees it).
// For checks that an event did NOT come: they hold once the marker is
// through, however slow the machine.
void eventsDelivered();

} // namespace vorn::test
