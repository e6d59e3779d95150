/*
 * Lets the message thread queue records for the install thread's single instance, and makes sure
 * the shared folder exists for installs.
 */
#include "updatemanager/src/installation/QueueInstaller.h"

#include "basictools/Log.h"
#include "basictools/StringTools.h"
#include "updatemanager/src/installation/HelperCommands.h"
#include "updatemanager/src/installation/InstallThread.h"

#include <boost/filesystem.hpp>

namespace Brivane::UpdateManager
{
namespace
{
namespace fs = boost::filesystem;
constexpr char kCategory[] = "install";

std::string& SharedFolder()
{
    // Set from SharedFolderPath on first use; the existence test and the testing setter share this
    // one copy.
    static std::string folder = SharedFolderPath;
    return folder;
}

// A folder whose status cannot be queried counts as missing: the helper, which runs with its own rights,
// then decides.
bool SharedFolderExists()
{
    boost::system::error_code error;
    fs::file_status status = fs::status(SharedFolder(), error);
    // A status_error means the query failed, which is not the same as a folder that is not found.
    if (status.type() == fs::status_error)
    {
        Log(kCategory, LogLevel::Warning, "Cannot query the status of ", QuotedPath(SharedFolder()), ": ",
            error.message());
        return false;
    }
    return fs::exists(status);
}
} // namespace

bool QueueInstaller(Installer* installer)
{
    return InstallThread::GetInstance()->PushCommand(installer);
}

void CreateSharedFolderIfMissing()
{
    // The helper is asked only when the folder is missing.
    if (!SharedFolderExists() && !RunHelperCommand(CreateSharedFolderCommand))
        Log(kCategory, LogLevel::Error, "Failed to create folder ");
}

void SetSharedFolderForTesting(const std::string& path)
{
    SharedFolder() = path.empty() ? SharedFolderPath : path;
}
} // namespace Brivane::UpdateManager
