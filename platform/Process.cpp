#include "platform/Process.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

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

void Brivane::Platform::ReplaceProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> vector;
    vector.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        vector.push_back(const_cast<char*>(argument.c_str()));
    vector.push_back(nullptr);
    // An ignored signal stays ignored across exec: the product must not inherit our choice.
    signal(SIGPIPE, SIG_DFL);
    // The signal mask survives exec too, and a library of ours blocks SIGPIPE in its initialiser.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(program.c_str(), vector.data());
}
