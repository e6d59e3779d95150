/*
 * Forwards thread naming and thread-id queries to the platform layer, copying the given name bytes
 * into a string.
 */
#include "basictools/ThreadTools.h"

#include "platform/Thread.h"

#include <string>

void SetCurrentThreadName(const char* name, std::size_t length)
{
    Brivane::Platform::SetCurrentThreadName(std::string(name, length));
}

std::uint64_t GetCurrentThreadId()
{
    return Brivane::Platform::CurrentThreadId();
}
