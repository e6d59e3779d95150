#pragma once

#include "platform/ChildProcess.h"

#include <chrono>
#include <string>

namespace Brivane::Platform
{
/// Where the install pipeline finds the system's disk-image tool, its forced unmount and its opener of
/// files for the user, under which name it mounts disk images, and how long it lets the first two run (the
/// opener runs until the user quits what it opened). The defaults are the system's own; tests point them at
/// test tools and test folders, and shorten the bounds of tools that hang.
struct InstallToolSettings
{
    std::string diskImageTool = "/usr/bin/hdiutil";
    std::string unmountTool = "umount";
    std::string openTool = "/usr/bin/open";
    std::string mountPointBase = "/Volumes/updatemanager";
    /// Attaching checks the image, which takes minutes for a large one.
    std::chrono::milliseconds diskImageToolBound = std::chrono::minutes(5);
    /// A forced unmount does not wait for the files in use.
    std::chrono::milliseconds unmountToolBound = std::chrono::seconds(30);
    /// What a tool is given once its bound has passed or the install thread stops, to end by itself; then it and
    /// the programs it started are asked to end, and killed when the tool has not after as long again.
    std::chrono::milliseconds toolGrace = std::chrono::seconds(1);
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
