#pragma once

#include <chrono>
#include <functional>

namespace Brivane::Testing
{
/// Dispatches JUCE's messages (timers, repaints, asynchronous calls, X events) on the calling thread, which
/// must be the message thread, in slices of 50 ms until `done` answers true or `timeout` passes. Whether
/// `done` answered true.
bool DispatchMessagesUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));
} // namespace Brivane::Testing
