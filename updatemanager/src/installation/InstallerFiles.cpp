/*
 * Builds paths for installs: a name that no existing object takes, found by appending -1, -2, ...
 * to a base, and the first regular file in a folder with a given extension.
 */
#include "updatemanager/src/installation/InstallerFiles.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/StringTools.h"

#include <boost/filesystem.hpp>

namespace Brivane::UpdateManager
{
namespace fs = boost::filesystem;

std::string MakeUniquePath(const std::string& base)
{
    std::string candidate = base;
    // The base itself is tested first; with "x" and "x-1" existing, the result is "x-2".
    for (unsigned long long suffix = 1; fs::exists(candidate); ++suffix)
        candidate = base + "-" + std::to_string(suffix);
    return candidate;
}

std::string FindFileWithExtension(const std::string& folder, const std::string& extension)
{
    try
    {
        if (!fs::exists(folder))
            return {};
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        {
            if (!fs::is_regular_file(entry.status()))
                continue;
            std::string path = entry.path().string();
            // The last dot is sought in the whole path, so in "/a.d/readme" the text compared is
            // "d/readme".
            std::size_t dot = path.rfind('.');
            bool matches = dot != std::string::npos && path.compare(dot + 1, std::string::npos, extension) == 0;
            Log("install", LogLevel::Debug, path, matches ? " has " : " does not have ", " the extension ", extension);
            if (matches)
                return path;
        }
    }
    catch (const fs::filesystem_error& error)
    {
        // Errors from the existence test or from listing the folder end the search; the empty
        // result follows.
        Log("update_manager", LogLevel::Error, "Error when trying to find file with extension ", extension,
            " in directory ", QuotedPath(folder), " : ", ExceptionText(error));
    }
    return {};
}
} // namespace Brivane::UpdateManager
