/*
 * Thread identity over the kernel's thread id and pthread names, which here hold 15 bytes plus the
 * terminator.
 */
#include "platform/Thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Brivane::Platform
{
namespace
{
constexpr std::size_t kMaxThreadNameBytes = 15;
}

std::uint64_t CurrentThreadId()
{
    return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

void SetCurrentThreadName(const std::string& name)
{
    // The name is cut to 15 bytes first, since a longer name is refused rather than shortened.
    pthread_setname_np(pthread_self(), name.substr(0, kMaxThreadNameBytes).c_str());
}

std::string CurrentThreadName()
{
    char name[kMaxThreadNameBytes + 1] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        return {};
    return name;
}
} // namespace Brivane::Platform
