/*
 * Advances each registered product one step per pass, from its install record's state and its
 * downloader's status, and reports the results through the Hooks. Run walks a snapshot of the
 * registry's entries. AdvanceProduct dispatches on the state, AdvanceDownload on the downloader's
 * status, and CompleteDownload confirms a finished download and checks that it still belongs to
 * the current publication. After a step that returns true, the state is compared with the one
 * before; when they differ, the change is logged and reported. TakeEndedDownload runs the download
 * step alone for one product.
 */
#include "updatemanager/src/manager/PeriodicPass.h"

#include "basictools/Log.h"
#include "updatemanager/src/manager/CompletedDownload.h"
#include "updatemanager/src/manager/LocalState.h"
#include "updatemanager/src/records/ProductState.h"

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "update_manager";
} // namespace

PeriodicPass::PeriodicPass(ProductRegistry& registry, const ProductStates& states, LaunchedDownloads& launchedDownloads,
                           InstallHandOver& installHandOver, Hooks hooks)
    : registry(registry), states(states), launchedDownloads(launchedDownloads), installHandOver(installHandOver),
      hooks(std::move(hooks))
{
}

void PeriodicPass::Run()
{
    // A listener may register products meanwhile; the pass goes over those there were when it began.
    for (ProductInfo* entry : registry.Entries())
    {
        // Copied, since hooks called during the step may replace the entry's description.
        const ProductKey key = entry->description.key;
        entry->description.FindUninstaller();
        // Read before the step, so that the report compares what the step and its listeners left
        // against this.
        int startState = entry->installer.GetState();
        if (AdvanceProduct(key, *entry))
            ReportStateChange(key, startState, entry->installer.GetState());
    }
}

void PeriodicPass::TakeEndedDownload(const ProductKey& key)
{
    ProductInfo* entry = registry.Find(key);
    // The download step applies only to a product still reading "download in progress" with a
    // downloader.
    if (!entry || entry->installer.GetState() != ProductState::DownloadInProgress || !entry->downloader)
        return;
    int status = entry->downloader->GetStatus();
    // Not ended yet; a later pass will take it.
    if (status == DownloadStatus::Idle || status == DownloadStatus::Downloading)
        return;
    // The registered key, not the caller's, which may be an alias, so that events carry the key
    // the pass itself would use.
    const ProductKey registered = entry->description.key;
    if (AdvanceDownload(registered, *entry))
        ReportStateChange(registered, ProductState::DownloadInProgress, entry->installer.GetState());
}

bool PeriodicPass::AdvanceProduct(const ProductKey& key, ProductInfo& entry)
{
    switch (entry.installer.GetState())
    {
    // No step and no state report while the product waits its turn.
    case ProductState::WaitingForOtherDownloads:
        return false;
    case ProductState::DownloadInProgress:
        return AdvanceDownload(key, entry);
    case ProductState::DownloadPaused:
    case ProductState::DownloadInterrupted:
    case ProductState::InstallerAvailable:
        // These states follow the files on disk, so they are recomputed on every pass.
        states.Recompute(entry);
        return true;
    case ProductState::InstallerStart:
        HandToInstallThread(entry, ProductState::InstallInProgress);
        return true;
    case ProductState::UninstallerStart:
        HandToInstallThread(entry, ProductState::UninstallInProgress);
        return true;
    case ProductState::InstallComplete:
    case ProductState::UninstallComplete:
        // Raised on every pass for as long as the record stays in one of these states.
        hooks.changed(key);
        return true;
    // No work here; returning true still reports a change a listener made meanwhile.
    case ProductState::Unknown:
    case ProductState::UpToDate:
    case ProductState::UpdateNeeded:
    case ProductState::DownloadError:
    case ProductState::InstallInProgress:
    case ProductState::InstallError:
    case ProductState::UninstallInProgress:
    case ProductState::Error:
        return true;
    default:
        // A state not listed is neither advanced nor reported.
        return false;
    }
}

bool PeriodicPass::AdvanceDownload(const ProductKey& key, ProductInfo& entry)
{
    if (!entry.downloader)
        return false;
    BackgroundDownloader& downloader = *entry.downloader;
    int status = downloader.GetStatus();
    switch (status)
    {
    case DownloadStatus::Idle:
        return true;
    case DownloadStatus::Downloading:
        hooks.progress(DownloadProgressEvent{key, launchedDownloads.Progress(key, downloader), false, false});
        return true;
    case DownloadStatus::Interrupted:
    case DownloadStatus::Paused:
    {
        // The last progress is read before the state moves on; the event tells whether the
        // download was interrupted rather than paused.
        double progress = launchedDownloads.Progress(key, downloader);
        states.DownloadEnded(entry, status);
        hooks.progress(DownloadProgressEvent{key, progress, false, status == DownloadStatus::Interrupted});
        return true;
    }
    case DownloadStatus::Complete:
        CompleteDownload(key, entry);
        return true;
    case DownloadStatus::Failed:
        // A failed download sends no progress event, only the queue's move.
        states.DownloadEnded(entry, status);
        hooks.downloadEnded(key);
        return true;
    default:
        return false;
    }
}

void PeriodicPass::CompleteDownload(const ProductKey& key, ProductInfo& entry)
{
    // Beside the file downloaded: the installer's, the one component asked for, or each component of the list.
    if (!ConfirmCompletedDownload(entry, launchedDownloads.FileOf(key)))
    {
        Log(kCategory, LogLevel::Error, "Download of ", entry.description.name, " (", key.type, "/", key.key,
            ") not complete: its confirm file could not be written");
        // A download that cannot be confirmed ends as a failed one.
        states.DownloadEnded(entry, DownloadStatus::Failed);
        hooks.downloadEnded(key);
        return;
    }
    if (!LocalState::HasServerPublication(entry))
    {
        // The server published anew while the file downloaded: the product takes what it publishes now, and the
        // download of the earlier publication goes.
        states.DownloadOutdated(entry);
        hooks.downloadEnded(key);
        // The queue moves on first, then the product is refreshed to take the new publication.
        hooks.refresh(key);
        return;
    }
    states.DownloadEnded(entry, DownloadStatus::Complete);
    // The queue moves on before any listener hears of the end, so that a launch from a listener takes its turn.
    hooks.downloadEnded(key);
    // The only progress event of the pass with its third field set, and it always carries 100.0.
    hooks.progress(DownloadProgressEvent{key, 100.0, true, false});
}

void PeriodicPass::ReportStateChange(const ProductKey& key, int startState, int state)
{
    // A step that leaves the state as it found it reports nothing.
    if (state == startState)
        return;
    Log(kCategory, LogLevel::Info, "State for product ", key.key, " (", key.type, ") switch from ",
        ProductStateText(startState), " to ", ProductStateText(state));
    hooks.changed(key);
}

void PeriodicPass::HandToInstallThread(ProductInfo& entry, int handedState)
{
    // The record is in the handed state before Hand receives it.
    states.HandedOver(entry, handedState);
    // Back to what the files say when it fails, so that the install can be launched again.
    if (!installHandOver.Hand(entry.installer))
        states.Recompute(entry);
}
} // namespace Brivane::UpdateManager
