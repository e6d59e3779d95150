/*
 * Carries out the product state transitions on a ProductInfo's installer record. Most transitions
 * write one fixed state. DownloadEnded maps a downloader status to a state. Recompute and
 * RecomputeForLaunch hand the choice to the installer's UpdateState, using the installed version
 * and the server's version. The queue reference is the only member: Recompute reads it so that a
 * waiting product still in the queue stays unchanged. The two static predicates work on a bare
 * state value and need no instance.
 */
#include "updatemanager/src/manager/ProductStates.h"

#include "updatemanager/src/network/BackgroundDownloader.h"
#include "updatemanager/src/records/ProductState.h"

namespace Brivane::UpdateManager
{
ProductStates::ProductStates(const DownloadQueue& queue) : queue(queue) {}

bool ProductStates::MayLaunchDownload(int state)
{
    // Only these five states count; a download in progress and every install state give false.
    switch (state)
    {
    case ProductState::UpdateNeeded:
    case ProductState::WaitingForOtherDownloads:
    case ProductState::DownloadPaused:
    case ProductState::DownloadInterrupted:
    case ProductState::DownloadError:
        return true;
    default:
        return false;
    }
}

bool ProductStates::MayLaunchInstall(int state)
{
    return state == ProductState::InstallerAvailable || state == ProductState::InstallError;
}

void ProductStates::Recompute(ProductInfo& entry) const
{
    // It waits until it reaches the head or leaves the queue.
    if (entry.installer.GetState() == ProductState::WaitingForOtherDownloads && queue.Holds(entry.description.key))
        return;
    // A waiting product that has left the queue is recomputed like any other state.
    RecomputeForLaunch(entry);
}

void ProductStates::RecomputeForLaunch(ProductInfo& entry) const
{
    // UpdateState chooses the state from the description's installed version and the server's
    // version; no queue check is made here, so a waiting product is recomputed too.
    entry.installer.UpdateState(entry.description.installedVersion, entry.server.version);
}

void ProductStates::Waits(ProductInfo& entry) const
{
    entry.installer.SetState(ProductState::WaitingForOtherDownloads);
}

void ProductStates::Downloads(ProductInfo& entry) const
{
    entry.installer.SetState(ProductState::DownloadInProgress);
}

void ProductStates::DownloadEnded(ProductInfo& entry, int downloadStatus) const
{
    // Example: Paused gives DownloadPaused. Any status not listed falls to DownloadError, so an
    // unexpected status never leaves the product marked in progress.
    switch (downloadStatus)
    {
    case DownloadStatus::Interrupted:
        entry.installer.SetState(ProductState::DownloadInterrupted);
        return;
    case DownloadStatus::Paused:
        entry.installer.SetState(ProductState::DownloadPaused);
        return;
    case DownloadStatus::Complete:
        entry.installer.SetState(ProductState::InstallerAvailable);
        return;
    default:
        entry.installer.SetState(ProductState::DownloadError);
        return;
    }
}

void ProductStates::DownloadOutdated(ProductInfo& entry) const
{
    entry.installer.SetState(ProductState::UpdateNeeded);
}

void ProductStates::Stopped(ProductInfo& entry) const
{
    // Every other state is left as it is.
    if (entry.installer.GetState() == ProductState::DownloadInterrupted)
        entry.installer.SetState(ProductState::DownloadPaused);
}

void ProductStates::FilesDeleted(ProductInfo& entry) const
{
    // A download in progress is over, and an install asked for has nothing left to install.
    int state = entry.installer.GetState();
    if (state == ProductState::DownloadInProgress || state == ProductState::InstallerStart)
        entry.installer.SetState(ProductState::UpdateNeeded);
    // Recompute runs after the reset, so the state then follows the files that remain, and a
    // product still waiting in the queue keeps its state.
    Recompute(entry);
}

void ProductStates::InstallLaunched(ProductInfo& entry) const
{
    entry.installer.SetState(ProductState::InstallerStart);
}

void ProductStates::HandedOver(ProductInfo& entry, int handedState) const
{
    // The given state is written as is, with no check of its value.
    entry.installer.SetState(handedState);
}

void ProductStates::Collected(ProductInfo& entry, const InstallOutcome& outcome) const
{
    // The installer's ApplyOutcome picks the new state from the outcome; no state is chosen here.
    entry.installer.ApplyOutcome(outcome);
}
} // namespace Brivane::UpdateManager
