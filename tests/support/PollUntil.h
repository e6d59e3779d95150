#pragma once

#include <chrono>
#include <functional>

namespace Brivane::Testing
{
/// Asks `done` until it answers true or `limit` passes, waiting `interval` between two questions; whether it
/// answered true. `done` is asked at least once, and once more when the limit comes. The limit only guards a
/// test against a hang: what the test waits for is `done`'s answer, never the time. Runs `done` on the calling
/// thread; any thread may call it.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds interval = std::chrono::milliseconds(2));
} // namespace Brivane::Testing
