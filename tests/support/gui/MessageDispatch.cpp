#include "tests/support/gui/MessageDispatch.h"

#include <algorithm>
#include <thread>

namespace juce
{
// JUCE's own dispatch step (juce_events), which its message loops run; it is not in a public header.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace Brivane::Testing
{
namespace
{
// How long messages are dispatched before `done` is asked again, so that a slow check (a screen capture)
// does not starve the messages it waits for.
constexpr auto kDispatchSlice = std::chrono::milliseconds(50);
} // namespace

bool DispatchMessagesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done())
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        const auto sliceEnd = std::min(now + kDispatchSlice, deadline);
        while (std::chrono::steady_clock::now() < sliceEnd)
        {
            if (!juce::dispatchNextMessageOnSystemQueue(true))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}
} // namespace Brivane::Testing
