#include "platform/async.h"

namespace vorn::async {

QCoro::Task<> yieldTurn()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

QCoro::Task<> pause(int ms)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
}

} // namespace vorn::async
