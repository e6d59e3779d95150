/*
 * Runs a call on its own thread with a time limit and releases it repeatedly when it overruns, so
 * a hanging wait fails a test instead of stalling it.
 */
#include "tests/support/EndsPromptly.h"

#include <chrono>
#include <future>

namespace Brivane::Testing
{
bool EndsPromptly(const std::function<void()>& call, const std::function<void()>& release)
{
    return EndsWithin(std::chrono::seconds(5), call, release);
}

bool EndsWithin(std::chrono::milliseconds limit, const std::function<void()>& call,
                const std::function<void()>& release)
{
    // launch::async forces a separate thread.
    std::future<void> done = std::async(std::launch::async, call);
    bool prompt = done.wait_for(limit) == std::future_status::ready;
    // Release is retried every 10 ms because an early release may arrive before the call reaches
    // its wait.
    while (!prompt && done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        release();
    // Rethrows any exception the call threw.
    done.get();
    return prompt;
}
} // namespace Brivane::Testing
