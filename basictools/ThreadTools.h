#pragma once

#include <cstddef>
#include <cstdint>

/// Names the calling thread (the system keeps the first 15 bytes).
void SetCurrentThreadName(const char* name, std::size_t length);

/// The calling thread's system id, the one that log lines print.
std::uint64_t GetCurrentThreadId();
