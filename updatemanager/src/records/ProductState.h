#pragma once

#include <string>

namespace Brivane::UpdateManager
{
/// Where a product stands in its download and install, 0 to 16; held in the product's Installer.
namespace ProductState
{
enum : int
{
    Unknown = 0,
    UpToDate = 1,
    UpdateNeeded = 2,
    WaitingForOtherDownloads = 3,
    DownloadInProgress = 4,
    DownloadPaused = 5,
    DownloadInterrupted = 6,
    DownloadError = 7,
    InstallerAvailable = 8,
    InstallerStart = 9,
    InstallInProgress = 10,
    InstallComplete = 11,
    InstallError = 12,
    UninstallerStart = 13,
    UninstallInProgress = 14,
    UninstallComplete = 15,
    Error = 16,
};
}

/// "unknown" ... "error"; "<error state unknown>" for any other value.
std::string ProductStateText(int state);

bool IsDownloadState(int state);
bool IsInstallState(int state);
bool IsUninstallState(int state);
} // namespace Brivane::UpdateManager
