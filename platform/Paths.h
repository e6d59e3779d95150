#pragma once

#include <string>

namespace Brivane::Platform
{
/// The folder that holds `path`: "." for a bare name, "/" for a file at the root.
inline std::string FolderOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
} // namespace Brivane::Platform
