#pragma once

#include "bench/BenchTools.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace Brivane::Bench
{
/// The times at which a server read requests, kept to tell how long after a program's start its first request
/// came. Any thread may call.
class RequestTimes
{
public:
    /// Notes a request read now.
    void Record();

    /// Seconds from `since` to the first request recorded at or after it, waiting at most `wait` for one; none
    /// when none came.
    std::optional<double> SecondsToFirstAfter(Clock::time_point since, Clock::duration wait = std::chrono::seconds(1));

private:
    std::mutex mutex;
    std::condition_variable recorded;
    std::vector<Clock::time_point> times; // guarded by mutex
};
} // namespace Brivane::Bench
