/*
 * Record appends the current time under the mutex and wakes waiters; SecondsToFirstAfter waits on
 * the same condition until a time at or after `since` is present or the wait runs out.
 */
#include "bench/RequestTimes.h"

#include <algorithm>

namespace Brivane::Bench
{
void RequestTimes::Record()
{
    {
        // Taken under the lock, so that the times stay in order.
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(Clock::now());
    }
    recorded.notify_all();
}

std::optional<double> RequestTimes::SecondsToFirstAfter(Clock::time_point since, Clock::duration wait)
{
    auto isFirst = [since](Clock::time_point time) { return time >= since; };
    std::unique_lock<std::mutex> lock(mutex);
    // wait_for with a predicate checks it before blocking, so a request recorded before this call
    // counts at once.
    if (!recorded.wait_for(lock, wait, [&] { return std::any_of(times.begin(), times.end(), isFirst); }))
        return std::nullopt;
    return Seconds(*std::find_if(times.begin(), times.end(), isFirst) - since);
}
} // namespace Brivane::Bench
