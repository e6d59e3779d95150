/*
 * Locates the module holding this code on disk, cuts paths down to their folder and maps numbered
 * special folders to paths, expanding a leading "~" from HOME.
 */
#include "basictools/FileSystemTools.h"

#include "basictools/StringTools.h"
#include "platform/Process.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace
{
// Indexed by the SpecialFolder values; ids 1 and 2 map to empty text, which GetSpecialFolder still
// returns with true.
const char* const kSpecialFolders[] = {"/Library/", "", "", "~/Desktop/", "~/Downloads/", "~/", "/", "~/Documents/"};

std::string ResolveRelativeModuleName(const std::string& name)
{
    // A bare name (no folder) is what the loader reports for the main program started through PATH.
    if (name.empty() || name.find('/') == std::string::npos)
        return Brivane::Platform::ExecutablePath();
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::canonical(name, error);
    return error ? name : resolved.string();
}
} // namespace

std::string GetModulePath()
{
    std::string name;
    // The address of this very function picks the image that contains this code, whether that is
    // the executable or a library.
    if (!Brivane::Platform::ImageNameOfAddress(reinterpret_cast<const void*>(&GetModulePath), name))
    {
        std::cerr << "dladdr failed" << std::endl;
        return {};
    }
    std::string path = name.rfind('/', 0) == 0 ? name : ResolveRelativeModuleName(name);
    bool changed = false;
    // Collapses "/./", so "/opt/./app" becomes "/opt/app".
    return ReplaceAll(path, "/./", "/", changed);
}

std::string GetParentFolder(const std::string& path)
{
    // Skipping trailing separators first means "/a/b/" gives "/a"; a path of only separators, or
    // one whose only "/" is its first character, gives empty text.
    std::size_t end = path.find_last_not_of("/\\");
    if (end == std::string::npos)
        return {};
    std::size_t slash = path.rfind('/', end);
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool GetSpecialFolder(int id, std::string& out)
{
    // The unsigned cast turns a negative id into a huge value, so one comparison rejects both ends
    // of the range.
    if (static_cast<unsigned>(id) > SpecialFolder::Documents)
        return false;
    out = kSpecialFolders[id];
    const char* home = std::getenv("HOME");
    if (!out.empty() && out[0] == '~' && home)
        out = home + out.substr(1);
    return true;
}
