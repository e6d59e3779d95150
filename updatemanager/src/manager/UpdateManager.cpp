#include "updatemanager/src/manager/UpdateManager.h"

#include "basictools/Log.h"
#include "basictools/Timing.h"
#include "updatemanager/src/manager/CompletedDownload.h"
#include "updatemanager/src/manager/DownloadItems.h"
#include "updatemanager/src/records/ProductState.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "update_manager";
constexpr char kDefaultDownloadRoot[] = "/tmp/Brivane";

bool IsOneOf(int state, std::initializer_list<int> states)
{
    return std::find(states.begin(), states.end(), state) != states.end();
}

// The states from which a download is launched without Force: nothing on disk, or a partial download to resume.
bool IsLaunchableState(int state)
{
    return IsOneOf(state,
                   {ProductState::UpdateNeeded, ProductState::WaitingForOtherDownloads, ProductState::DownloadPaused,
                    ProductState::DownloadInterrupted, ProductState::DownloadError});
}
} // namespace

UpdateManager::UpdateManager(const std::string& scannerDefinitionPath, const std::string& serverUrl,
                             const std::string& platform, int downloadMode, const Parameters& extraParameters)
    : scanner(scannerDefinitionPath, platform), resourcesQuery(registry, serverUrl, extraParameters),
      platform(platform), downloadMode(downloadMode)
{
    Log(kCategory, LogLevel::Info, " Initialize UpdateManager");
    paths.SetRoot(kDefaultDownloadRoot);
}

UpdateManager::~UpdateManager()
{
    Log(kCategory, LogLevel::Info, " Terminate UpdateManager");
    // Before the registry whose records the install thread may hold goes.
    installHandOver.EndInstallThread();
}

void UpdateManager::SetExtraParameters(const Parameters& parameters)
{
    resourcesQuery.SetExtraParameters(parameters);
}

void UpdateManager::AddProduct(const ProductDescription& description)
{
    ProcessProductInfo({description});
    if (ProductInfo* entry = registry.FindRegistered(description.key))
        ComputeLocalData(*entry);
}

void UpdateManager::AddProduct(const ProductKey& key, const std::string& installedVersion,
                               const std::string& installDestination)
{
    AddProduct(ProductDescription(key, key.key, installedVersion, installDestination));
}

bool UpdateManager::RefreshProduct(const ProductKey& key)
{
    ProductKey resolved = registry.Resolve(key);
    std::vector<ProductDescription> descriptions;
    if (scanner.HasProduct(resolved))
        descriptions.push_back(scanner.ScanProduct(resolved));
    else if (ProductInfo* entry = registry.FindRegistered(resolved))
        descriptions.push_back(entry->description);
    else
        return false;
    ProcessProductInfo(descriptions);
    if (ProductInfo* entry = registry.FindRegistered(resolved))
        ComputeLocalData(*entry);
    return true;
}

void UpdateManager::ProcessProductInfo(const std::vector<ProductDescription>& descriptions)
{
    CTiming timing("ProcessProductInfo", LogLevel::Info, true, "timing");
    Log(kCategory, LogLevel::Info, " Getting descriptions for all products");
    for (const ProductDescription& description : descriptions)
        registry.Register(description);
    if (useServer)
        resourcesQuery.Ask(descriptions, platform);
}

void UpdateManager::ComputeLocalData(ProductInfo& entry)
{
    if (!IsWithInstallThread(entry.installer) && localState.Compute(entry, defaultSilent))
        Raise(ProductChangedEvent{entry.description.key});
    if (CLog::GetInstance()->IsEnabled(kCategory, sizeof kCategory - 1, LogLevel::Debug))
        localState.LogLocalData();
    Raise(ProductListChangedEvent{});
}

std::string UpdateManager::GetDownloadPath(const std::string& url)
{
    return paths.PathOf(url);
}

ProductInfo& UpdateManager::GetProductInfo(const ProductKey& key)
{
    return registry.Get(key);
}

int UpdateManager::GetProductState(const ProductKey& key)
{
    return GetProductInfo(key).installer.GetState();
}

void UpdateManager::AddAlias(const ProductKey& alias, const ProductKey& target)
{
    registry.AddAlias(alias, target);
}

bool UpdateManager::LaunchDownload(const ProductKey& key, int flags, const std::string& componentKind,
                                   const std::string& componentName)
{
    ProductKey resolved = registry.Resolve(key);
    ProductInfo* found = registry.FindWhile(key, "launching download", LogLevel::Error);
    if (!found)
        return false;
    ProductInfo& entry = *found;
    Installer& installer = entry.installer;
    if (IsWithInstallThread(installer))
    {
        WarnDownloadRefused(resolved, entry);
        return false;
    }
    installer.UpdateState(entry.description.installedVersion, entry.server.version);
    bool componentInstall = installer.IsComponentInstall();
    bool queued = UsesDownloadQueue(flags);
    if (queued)
    {
        DownloadQueue::Entering entering = downloadQueue.Enter(key, flags);
        if (entering.stopping)
            StopDownload(*entering.stopping);
        if (entering.waits)
        {
            installer.SetState(ProductState::WaitingForOtherDownloads);
            return true;
        }
    }
    bool force = (flags & LaunchDownloadFlags::Force) != 0;
    if (force)
    {
        // Unlike CancelDownload this keeps the product's place in the queue: it is the head and downloads now.
        StopDownload(resolved);
        localState.DeleteDownloadedFiles(entry);
    }
    if (StartProductDownload(resolved, entry, force, componentInstall, componentKind, componentName))
        return true;
    // A refused launch must not hold the head of the queue: nothing of it runs.
    if (queued && installer.GetState() != ProductState::DownloadInProgress)
        AdvanceDownloadQueue(resolved);
    return false;
}

bool UpdateManager::UsesDownloadQueue(int flags) const
{
    return downloadMode == DownloadMode::Queue && (flags & LaunchDownloadFlags::BypassQueue) == 0;
}

bool UpdateManager::StartProductDownload(const ProductKey& key, ProductInfo& entry, bool force, bool componentInstall,
                                         const std::string& componentKind, const std::string& componentName)
{
    Installer& installer = entry.installer;
    if (!force && !IsLaunchableState(installer.GetState()))
    {
        WarnDownloadRefused(key, entry);
        return false;
    }
    if (!PrepareDownloadFolder(installer.GetInstallerPath()))
        return false;
    Log(kCategory, LogLevel::Info, " Launch download for ", entry.description.name, " (", key.type, "/", key.key, ")");
    if (componentInstall)
        localState.ReadInstalledComponentInfo(entry);
    std::vector<BackgroundDownloader::Data> items =
        DownloadItems(entry, componentInstall, componentKind, componentName);
    if (items.empty())
        return false;
    if (!entry.downloader)
        entry.downloader = std::make_shared<BackgroundDownloader>();
    if (componentInstall)
        entry.downloader->StartDownloads(items);
    else
        entry.downloader->StartDownload(items.front(), true);
    installer.SetState(ProductState::DownloadInProgress);
    launchedDownloads.Launched(key, componentInstall ? "" : items.front().destination);
    return true;
}

void UpdateManager::WarnDownloadRefused(const ProductKey& key, const ProductInfo& entry) const
{
    Log(kCategory, LogLevel::Warning, " Attempt to launch download for ", entry.description.name, " (", key.type, "/",
        key.key, ") but status is ", ProductStateText(entry.installer.GetState()));
}

bool UpdateManager::StopDownload(const ProductKey& key)
{
    ProductInfo* found = registry.FindWhile(key, "stopping download", LogLevel::Error);
    if (!found)
        return false;
    ProductInfo& entry = *found;
    Log(kCategory, LogLevel::Info, "Stop download for ", entry.description.name, " (", key.key, ")");
    if (entry.installer.GetState() == ProductState::DownloadInterrupted)
        entry.installer.SetState(ProductState::DownloadPaused);
    if (entry.downloader)
        entry.downloader->Stop(true);
    return true;
}

bool UpdateManager::CancelDownload(const ProductKey& key)
{
    ProductKey resolved = registry.Resolve(key);
    ProductInfo* found = registry.FindRegistered(resolved);
    if (found && IsWithInstallThread(found->installer))
    {
        Log(kCategory, LogLevel::Warning, "Could not cancel download for ", key.key,
            ": its install is with the install thread");
        return false;
    }
    if (!StopDownload(key))
        return false;
    found = registry.FindRegistered(resolved);
    if (!found)
    {
        Log(kCategory, LogLevel::Error, "Could not cancel download for ", key.key, ": product info not found");
        return false;
    }
    AdvanceDownloadQueue(resolved);
    return localState.DeleteDownloadedFiles(*found);
}

void UpdateManager::AdvanceDownloadQueue(const ProductKey& resolved)
{
    if (downloadMode != DownloadMode::Queue)
        return;
    std::optional<DownloadQueueEntry> next = downloadQueue.Leave(resolved);
    if (!next)
        return;
    // A head that a head launch stopped still reads "download in progress" when the download that took its place
    // ended before a pass saw the pause: its end comes first, as its own step of the pass would take it.
    TakeEndedDownload(next->key);
    if (downloadQueue.IsHead(next->key))
        LaunchDownload(next->key, next->flags, "", "");
}

void UpdateManager::TakeEndedDownload(const ProductKey& key)
{
    ProductInfo* entry = registry.Find(key);
    if (!entry || entry->installer.GetState() != ProductState::DownloadInProgress || !entry->downloader)
        return;
    int status = entry->downloader->GetStatus();
    if (status == DownloadStatus::Idle || status == DownloadStatus::Downloading)
        return;
    const ProductKey registered = entry->description.key;
    if (AdvanceDownload(registered, *entry))
        ReportStateChange(registered, ProductState::DownloadInProgress, entry->installer.GetState());
}

bool UpdateManager::LaunchInstall(const ProductKey& key, int flags, const std::string& runArguments,
                                  const std::string& unzipDestination, const std::string& selectedComponent)
{
    ProductInfo* found = registry.FindWhile(key, "launching install", LogLevel::Warning);
    if (!found)
        return false;
    ProductInfo& entry = *found;
    Installer& installer = entry.installer;
    int state = installer.GetState();
    // A record with the install thread is the thread's until it is collected.
    if ((state != ProductState::InstallerAvailable && state != ProductState::InstallError) ||
        IsWithInstallThread(installer))
    {
        Log(kCategory, LogLevel::Warning, "Attempt to launch installer for ", entry.description.name, " (", key.key,
            ") but installer is not available.");
        return false;
    }
    installer.SetSilent((flags & LaunchInstallFlags::Silent) != 0);
    installer.SetRunArguments(runArguments);
    installer.SetUnzipDestination(unzipDestination.empty() ? entry.description.installDestination : unzipDestination);
    installer.SetSelectedComponent(selectedComponent);
    installer.SetState(ProductState::InstallerStart);
    return true;
}

void UpdateManager::UpdateProductStates()
{
    // A listener may register products meanwhile; the pass goes over those there were when it began.
    for (ProductInfo* entry : registry.Entries())
    {
        const ProductKey key = entry->description.key;
        entry->description.FindUninstaller();
        int startState = entry->installer.GetState();
        if (AdvanceProduct(key, *entry))
            ReportStateChange(key, startState, entry->installer.GetState());
    }
}

bool UpdateManager::AdvanceProduct(const ProductKey& key, ProductInfo& entry)
{
    Installer& installer = entry.installer;
    switch (installer.GetState())
    {
    case ProductState::WaitingForOtherDownloads:
        return false;
    case ProductState::DownloadInProgress:
        return AdvanceDownload(key, entry);
    case ProductState::DownloadPaused:
    case ProductState::DownloadInterrupted:
    case ProductState::InstallerAvailable:
        installer.UpdateState(entry.description.installedVersion, entry.server.version);
        return true;
    case ProductState::InstallerStart:
        HandToInstallThread(entry, ProductState::InstallInProgress);
        return true;
    case ProductState::UninstallerStart:
        HandToInstallThread(entry, ProductState::UninstallInProgress);
        return true;
    case ProductState::InstallInProgress:
    case ProductState::UninstallInProgress:
        return true;
    case ProductState::InstallComplete:
    case ProductState::UninstallComplete:
        Raise(ProductChangedEvent{key});
        return true;
    case ProductState::Unknown:
    case ProductState::UpToDate:
    case ProductState::UpdateNeeded:
    case ProductState::DownloadError:
    case ProductState::InstallError:
    case ProductState::Error:
        return true;
    default:
        return false;
    }
}

bool UpdateManager::AdvanceDownload(const ProductKey& key, ProductInfo& entry)
{
    if (!entry.downloader)
        return false;
    BackgroundDownloader& downloader = *entry.downloader;
    Installer& installer = entry.installer;
    switch (downloader.GetStatus())
    {
    case DownloadStatus::Idle:
        return true;
    case DownloadStatus::Downloading:
        Raise(DownloadProgressEvent{key, launchedDownloads.Progress(key, downloader), false, false});
        return true;
    case DownloadStatus::Interrupted:
    {
        double progress = launchedDownloads.Progress(key, downloader);
        installer.SetState(ProductState::DownloadInterrupted);
        Raise(DownloadProgressEvent{key, progress, false, true});
        return true;
    }
    case DownloadStatus::Paused:
    {
        double progress = launchedDownloads.Progress(key, downloader);
        installer.SetState(ProductState::DownloadPaused);
        Raise(DownloadProgressEvent{key, progress, false, false});
        return true;
    }
    case DownloadStatus::Complete:
        CompleteDownload(key, entry);
        return true;
    case DownloadStatus::Failed:
        installer.SetState(ProductState::DownloadError);
        AdvanceDownloadQueue(key);
        return true;
    default:
        return false;
    }
}

void UpdateManager::CompleteDownload(const ProductKey& key, ProductInfo& entry)
{
    Installer& installer = entry.installer;
    if (installer.IsComponentInstall())
        ShareComponents(entry, QueuedOthers(key));
    // Beside the file downloaded: the installer's, the one component asked for, or each component of the list.
    if (!ConfirmCompletedDownload(entry, launchedDownloads.FileOf(key)))
    {
        Log(kCategory, LogLevel::Error, "Download of ", entry.description.name, " (", key.type, "/", key.key,
            ") not complete: its confirm file could not be written");
        installer.SetState(ProductState::DownloadError);
        AdvanceDownloadQueue(key);
        return;
    }
    installer.SetState(ProductState::InstallerAvailable);
    Raise(DownloadProgressEvent{key, 100.0, true, false});
    // The server information changed while the file downloaded.
    if (entry.server.permalink != installer.GetDownloadUrl())
        RefreshProduct(key);
    AdvanceDownloadQueue(key);
}

std::vector<ProductInfo*> UpdateManager::QueuedOthers(const ProductKey& key)
{
    std::vector<ProductInfo*> queued;
    for (const DownloadQueueEntry& waiting : downloadQueue.Entries())
    {
        ProductInfo* other = registry.Find(waiting.key);
        if (other && other->description.key != key && !IsWithInstallThread(other->installer))
            queued.push_back(other);
    }
    return queued;
}

void UpdateManager::ReportStateChange(const ProductKey& key, int startState, int state)
{
    if (state == startState)
        return;
    Log(kCategory, LogLevel::Info, "State for product ", key.key, " (", key.type, ") switch from ",
        ProductStateText(startState), " to ", ProductStateText(state));
    Raise(ProductChangedEvent{key});
}

void UpdateManager::HandToInstallThread(ProductInfo& entry, int handedState)
{
    // Back to what the files say when it fails, so that the install can be launched again.
    if (!installHandOver.Hand(entry.installer, handedState))
        entry.installer.UpdateState(entry.description.installedVersion, entry.server.version);
}

bool UpdateManager::IsWithInstallThread(const Installer& installer) const
{
    return installHandOver.Holds(installer);
}

void UpdateManager::ProcessCompletedInstalls()
{
    for (InstallHandOver::Finished finished = installHandOver.TakeFinished(); finished.record;
         finished = installHandOver.TakeFinished())
    {
        const ProductKey& key = finished.record->GetProductKey();
        // A record this manager did not hand over is no product's of its own, whatever key it names.
        ProductInfo* found = finished.own ? registry.FindRegistered(key) : nullptr;
        if (!found)
        {
            Log(kCategory, LogLevel::Error, " Could not find product information for ", key.key,
                " to process completed installer");
            return;
        }
        FinishInstall(*found, finished.record->GetState());
    }
}

void UpdateManager::FinishInstall(ProductInfo& entry, int finalState)
{
    bool uninstall = finalState == ProductState::UninstallComplete;
    const Installer& installer = entry.installer;
    Log(kCategory, LogLevel::Notice, uninstall ? "Uninstallation of" : "Installation of ", entry.description.name,
        uninstall ? installer.GetUninstallerPath() : installer.GetInstallerPath(), " complete with status ",
        ProductStateText(finalState));
    ProductKey key = entry.description.key;
    // Listeners act on the outcome before the rescan moves the product on.
    Raise(ProductChangedEvent{key});
    RefreshProduct(key);
    ProductInfo* found = registry.FindRegistered(key);
    if (!found)
    {
        Log(kCategory, LogLevel::Error, "Product '", key.key, "' disapeared after install.");
        Raise(InstallFinishedEvent{key, false, uninstall});
        return;
    }
    bool upToDate = found->installer.GetState() == ProductState::UpToDate;
    bool success = uninstall ? !upToDate : upToDate;
    Raise(InstallFinishedEvent{key, success, uninstall});
    Log(kCategory, LogLevel::Notice, "Install of product '", key.type, "/", key.key, "' ",
        success ? "succeeded" : "failed or was cancelled");
}
} // namespace Brivane::UpdateManager
