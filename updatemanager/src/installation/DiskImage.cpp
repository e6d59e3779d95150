/*
 * Attaches and force-detaches disk images by running the platform's tool calls through
 * InstallStop::RunTool, bounded by durations that Platform::CurrentInstallToolSettings returns
 * afresh on each call. Success is judged by both the tool's exit status and whether the mount
 * point exists afterwards.
 */
#include "updatemanager/src/installation/DiskImage.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/StringTools.h"
#include "platform/standins/InstallTools.h"
#include "updatemanager/src/installation/InstallStop.h"

#include <boost/filesystem.hpp>

namespace Brivane::UpdateManager
{
namespace
{
namespace fs = boost::filesystem;
constexpr char kCategory[] = "install";
} // namespace

bool MountDiskImage(const std::string& imagePath, const std::string& mountPoint)
{
    Log(kCategory, LogLevel::Info, "Mounting installer.");
    try
    {
        if (!fs::is_regular_file(imagePath))
        {
            Log(kCategory, LogLevel::Error, QuotedPath(imagePath), " is not a valid file and cannot be mounted");
            return false;
        }
        // Requiring a fresh mount point is what lets the existence check after the tool prove the
        // attach worked; an existing directory would pass that check regardless.
        if (fs::exists(mountPoint))
        {
            Log(kCategory, LogLevel::Error, "The target directory ", QuotedPath(mountPoint), " already exists ");
            return false;
        }
        Platform::ProgramCall attach = Platform::AttachDiskImageCall(imagePath, mountPoint);
        Log(kCategory, LogLevel::Debug, attach.Text());
        const Platform::InstallToolSettings tools = Platform::CurrentInstallToolSettings();
        int status = InstallStop::RunTool(attach, tools.diskImageToolBound, tools.toolGrace);
        Log(kCategory, LogLevel::Debug, "Returned ", status);
        // Status 0 alone is not enough: the mount point must also have appeared.
        if (status == 0 && fs::exists(mountPoint))
        {
            Log(kCategory, LogLevel::Debug, QuotedPath(mountPoint), " has been succesfully mounted.");
            return true;
        }
        Log(kCategory, LogLevel::Error, "Failed to mount ", QuotedPath(mountPoint), " (returned ", status, ")");
    }
    catch (const fs::filesystem_error& error)
    {
        Log(kCategory, LogLevel::Error, "Failed to mount volume for installer: ", ExceptionText(error));
    }
    return false;
}

void UnmountDiskImage(const std::string& mountPoint)
{
    try
    {
        if (!fs::exists(mountPoint))
        {
            Log(kCategory, LogLevel::Error, "Cannot unmount ", QuotedPath(mountPoint),
                " because the directory does not exist");
            return;
        }
        const Platform::InstallToolSettings tools = Platform::CurrentInstallToolSettings();
        int status =
            InstallStop::RunTool(Platform::ForceUnmountCall(mountPoint), tools.unmountToolBound, tools.toolGrace);
        // The reverse of mounting: success needs status 0 and the mount point gone, and any other
        // pairing, such as status 0 with the directory still present, is logged as an error.
        if (status == 0 && !fs::exists(mountPoint))
            Log(kCategory, LogLevel::Debug, QuotedPath(mountPoint), " unmounted succesfully");
        else
            Log(kCategory, LogLevel::Error, "Could not unmount ", QuotedPath(mountPoint), " (returned ", status, ")");
    }
    catch (const fs::filesystem_error& error)
    {
        Log(kCategory, LogLevel::Error, "Failed to unmount", QuotedPath(mountPoint), ": ", ExceptionText(error));
    }
}
} // namespace Brivane::UpdateManager
