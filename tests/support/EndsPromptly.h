#pragma once

#include <chrono>
#include <functional>

namespace Brivane::Testing
{
/// Runs `call` on another thread: true when it ends within a few seconds. Otherwise `release` (which must
/// end whatever `call` waits for, and may be called more than once) is called until `call` ends, and the
/// result is false. So a test of a wait that should not happen fails instead of hanging.
bool EndsPromptly(const std::function<void()>& call, const std::function<void()>& release);

/// The same with a limit of the test's choosing, for a call that must end by itself after a wait of its own.
bool EndsWithin(std::chrono::milliseconds limit, const std::function<void()>& call,
                const std::function<void()>& release);
} // namespace Brivane::Testing
