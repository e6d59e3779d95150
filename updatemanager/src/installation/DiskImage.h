#pragma once

#include <string>

namespace Brivane::UpdateManager
{
/// Attaches the disk image at the mount point through the system's disk-image tool (see
/// platform/standins/InstallTools.h). The image must be a regular file and the mount point must not exist yet.
/// True once the tool succeeded and the mount point exists; every failure is logged and answered false.
/// Blocks until the tool has ended, which its bound and the install thread's stop see to (InstallStop::RunTool).
bool MountDiskImage(const std::string& imagePath, const std::string& mountPoint);

/// Unmounts the mount point by force, within the unmount's bound; the outcome is only logged.
void UnmountDiskImage(const std::string& mountPoint);
} // namespace Brivane::UpdateManager
