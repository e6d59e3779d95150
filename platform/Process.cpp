#include "platform/Process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <system_error>

namespace Brivane::Platform
{
std::string ExecutablePath()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}
} // namespace Brivane::Platform

bool Brivane::Platform::ImageNameOfAddress(const void* address, std::string& imageName)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0)
        return false;
    imageName = info.dli_fname ? info.dli_fname : "";
    return true;
}

void Brivane::Platform::IgnoreBrokenPipes()
{
    signal(SIGPIPE, SIG_IGN);
}

namespace
{
// Every descriptor above the standard three is closed by the exec, and stays usable should the exec fail.
void MarkDescriptorsCloseOnExec()
{
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // A kernel older than 5.11 knows no CLOSE_RANGE_CLOEXEC: mark the open ones one by one.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
    {
        int descriptor = std::atoi(entry.path().filename().c_str());
        int flags = descriptor > 2 ? fcntl(descriptor, F_GETFD) : -1;
        if (flags >= 0)
            fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
    }
}
} // namespace

void Brivane::Platform::ReplaceProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> vector;
    vector.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        vector.push_back(const_cast<char*>(argument.c_str()));
    vector.push_back(nullptr);
    // The signal mask, pending signals and ignored signals all survive exec: the product must inherit none of
    // our choices. Ignoring SIGPIPE first discards one that a write left pending while it was blocked.
    sighandler_t brokenPipes = signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigset_t mask;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, &mask);
    signal(SIGPIPE, SIG_DFL);
    MarkDescriptorsCloseOnExec();
    execv(program.c_str(), vector.data());
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    signal(SIGPIPE, brokenPipes);
}
