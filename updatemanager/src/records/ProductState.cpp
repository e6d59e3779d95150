/*
 * Names product states and groups them into download, install and uninstall ranges by their
 * numeric order in ProductState.
 */
#include "updatemanager/src/records/ProductState.h"

namespace Brivane::UpdateManager
{
namespace
{
// The table is indexed by state value, so its order must match the enumeration, from 0 "unknown"
// to 16 "error".
const char* const kStateTexts[] = {"unknown",
                                   "up-to-date",
                                   "update needed",
                                   "waiting for other downloads",
                                   "download in progress",
                                   "download paused",
                                   "download interrupted",
                                   "download error",
                                   "installer available",
                                   "installer start",
                                   "install in progress",
                                   "install complete",
                                   "install error",
                                   "uninstaller start",
                                   "uninstall in progress",
                                   "uninstall complete",
                                   "error"};
constexpr unsigned kStateCount = sizeof kStateTexts / sizeof kStateTexts[0];

bool Within(int state, int first, int last)
{
    return state >= first && state <= last;
}
} // namespace

std::string ProductStateText(int state)
{
    // The cast to unsigned turns a negative state into a huge value, so one comparison rejects
    // both ends: -1 and 17 both give the fallback text.
    return static_cast<unsigned>(state) < kStateCount ? kStateTexts[state] : "<error state unknown>";
}

bool IsDownloadState(int state)
{
    // This covers states 4 to 7: in progress, paused, interrupted and error. Waiting for other
    // downloads (3) falls outside the range.
    return Within(state, ProductState::DownloadInProgress, ProductState::DownloadError);
}

bool IsInstallState(int state)
{
    // This covers states 9 to 11; installer available (8) and install error (12) fall outside it.
    return Within(state, ProductState::InstallerStart, ProductState::InstallComplete);
}

bool IsUninstallState(int state)
{
    return Within(state, ProductState::UninstallerStart, ProductState::UninstallComplete);
}
} // namespace Brivane::UpdateManager
