#include "platform/Process.h"

#include <dlfcn.h>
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
