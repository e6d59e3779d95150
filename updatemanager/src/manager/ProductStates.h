#pragma once

#include "updatemanager/src/installation/InstallOutcome.h"
#include "updatemanager/src/manager/DownloadQueue.h"
#include "updatemanager/src/manager/ProductInfo.h"

namespace Brivane::UpdateManager
{
/// The one writer of the products' states: the update manager and its parts change a product's state only through
/// these transitions, which hold the state table in one place, and ask the two below which states a launch may
/// start from.
///
/// | transition         | from                                       | to                                          |
/// |--------------------|--------------------------------------------|---------------------------------------------|
/// | Recompute          | any but 4, 9, 12, 13, and 3 while queued   | what its files say (Installer::UpdateState) |
/// | RecomputeForLaunch | any but 4, 9, 12, 13                       | what its files say                          |
/// | Waits              | as Downloads (queue mode, another at head) | 3 waiting for other downloads               |
/// | Downloads          | 2, 3, 5, 6, 7 as files say; any with Force | 4 download in progress                      |
/// | DownloadEnded      | 4                                          | 6, 5, 8 or 7 by the downloader's status     |
/// | DownloadOutdated   | 4                                          | 2: the server published anew meanwhile      |
/// | Stopped            | 6                                          | 5                                           |
/// | FilesDeleted       | any (4 and 9 are over)                     | what the files say once they are gone       |
/// | InstallLaunched    | 8, 12                                      | 9 installer start                           |
/// | HandedOver         | 9, 13                                      | 10, 14: the record is the install thread's  |
/// | Collected          | 10, 14                                     | the install step's outcome                  |
///
/// Used on the manager's thread only; the queue must outlive it.
class ProductStates
{
public:
    explicit ProductStates(const DownloadQueue& queue);

    /// Whether a download may be launched without Force: nothing on disk, or a partial download to resume.
    static bool MayLaunchDownload(int state);

    /// Whether an install may be launched: a download is available, or an install failed.
    static bool MayLaunchInstall(int state);

    /// What the product's files say now, from its installed and available versions. A download in progress, a
    /// failed install, an install or uninstall that the caller asked for (until the install thread takes the record)
    /// and a product that waits in the queue stay as they are.
    void Recompute(ProductInfo& entry) const;

    /// The same, for a launch of the product's download, which decides afresh whether the product waits: a waiting
    /// one counts by its files too.
    void RecomputeForLaunch(ProductInfo& entry) const;

    void Waits(ProductInfo& entry) const;
    void Downloads(ProductInfo& entry) const;

    /// The product's downloader ended with a DownloadStatus other than Idle and Downloading: Interrupted,
    /// Paused, Complete (its confirm files written) or Failed.
    void DownloadEnded(ProductInfo& entry, int downloadStatus) const;

    /// The product's download completed, but of a publication that the server has replaced meanwhile: it is not
    /// available for an install.
    void DownloadOutdated(ProductInfo& entry) const;

    /// A stop of an interrupted download pauses it; a running one changes when its downloader has paused.
    void Stopped(ProductInfo& entry) const;

    /// The product's downloaded files were deleted: a download in progress is over, whatever its downloader reports,
    /// and an install asked for has nothing to install.
    void FilesDeleted(ProductInfo& entry) const;

    void InstallLaunched(ProductInfo& entry) const;

    /// `handedState`: "install in progress" or "uninstall in progress", which tells the install thread its step.
    void HandedOver(ProductInfo& entry, int handedState) const;

    /// The install thread gave the record back with the outcome of its step.
    void Collected(ProductInfo& entry, const InstallOutcome& outcome) const;

private:
    const DownloadQueue& queue;
};
} // namespace Brivane::UpdateManager
