/*
 * Polls a condition on the calling thread against a steady-clock deadline.
 */
#include "tests/support/PollUntil.h"

#include <algorithm>
#include <thread>

namespace Brivane::Testing
{
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds interval)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    while (!done())
    {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        // The sleep never passes the deadline, so the loop asks `done` once more at the limit
        // before giving up.
        std::this_thread::sleep_for(std::min<Clock::duration>(interval, deadline - now));
    }
    return true;
}
} // namespace Brivane::Testing
