#pragma once

#include <cstdint>
#include <string>

namespace Brivane::Platform
{
/// The calling thread's system-wide id (the kernel's thread id), the same for the thread's whole life.
std::uint64_t CurrentThreadId();

/// Names the calling thread; the system keeps at most 15 bytes of the name.
void SetCurrentThreadName(const std::string& name);

/// The calling thread's name as the system holds it.
std::string CurrentThreadName();
} // namespace Brivane::Platform
