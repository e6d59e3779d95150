#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace Brivane::Platform
{
/// "<what>: <the text of the current errno>", for the problem texts of this layer.
inline std::string SystemErrorText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}
} // namespace Brivane::Platform
