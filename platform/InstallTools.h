#pragma once

#include "platform/ChildProcess.h"

#include <string>

namespace Brivane::Platform
{
/// Where the install pipeline finds the system's disk-image tool, its forced unmount and its opener of
/// files for the user, and under which name it mounts disk images. The defaults are the system's own;
/// tests point them at test tools and test folders.
struct InstallToolSettings
{
    std::string diskImageTool = "/usr/bin/hdiutil";
    std::string unmountTool = "umount";
    std::string openTool = "/usr/bin/open";
    std::string mountPointBase = "/Volumes/updatemanager";
};

/// The settings in force; any thread may read them.
InstallToolSettings CurrentInstallToolSettings();

/// Replaces the settings; default-constructed settings restore the system's own.
void SetInstallToolSettingsForTesting(const InstallToolSettings& settings);

/// Attaches the disk image at the mount point, an empty folder that the tool creates.
ProgramCall AttachDiskImageCall(const std::string& imagePath, const std::string& mountPoint);

/// Unmounts whatever is mounted at the mount point, even when files on it are in use.
ProgramCall ForceUnmountCall(const std::string& mountPoint);

/// Opens the file with its default application and returns once that application has quit.
ProgramCall OpenAndWaitCall(const std::string& path);
} // namespace Brivane::Platform
