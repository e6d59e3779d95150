/*
 * Locates the running program's resource folder, preferring a folder set by a test over the
 * "Resources" folder beside the executable, and looks up single named entries in it.
 */
#include "platform/standins/MainBundle.h"

#include "platform/Paths.h"
#include "platform/Process.h"

#include <mutex>

#include <sys/stat.h>

namespace Brivane::Platform
{
namespace
{
std::mutex folderMutex;
// Guarded by folderMutex; empty for the default.
std::string testFolder;
} // namespace

std::string MainBundleResourcesFolder()
{
    {
        std::lock_guard<std::mutex> lock(folderMutex);
        if (!testFolder.empty())
            return testFolder;
    }
    std::string executable = ExecutablePath();
    // When the executable's path cannot be found, the folder is empty and every lookup then finds
    // nothing.
    return executable.empty() ? std::string() : FolderOf(executable) + "/Resources";
}

void SetMainBundleResourcesFolderForTesting(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(folderMutex);
    testFolder = folder;
}

std::optional<std::string> FindMainBundleResource(const std::string& name)
{
    std::string folder = MainBundleResourcesFolder();
    // A name holding a slash is refused, so no path into a subfolder is looked up.
    if (folder.empty() || name.empty() || name.find('/') != std::string::npos)
        return std::nullopt;
    std::string path = folder + "/" + name;
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return path;
}
} // namespace Brivane::Platform
