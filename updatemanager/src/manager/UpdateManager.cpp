/*
 * Implements the manager's front over its registry, server query, local state, download queue and
 * install hand-over. Registration and refresh merge descriptions into the registry, ask the
 * resources server when useServer is set, then compute local state and raise events. A download
 * launch recomputes the product's state, LaunchOrQueue then refuses it, queues it or starts it,
 * and StartProductDownload builds the items and hands them to the product's downloader. Leaving
 * the queue goes through AdvanceDownloadQueue, reached from refused launches, cancels and a pass
 * hook, and it may launch the new head. Collection drains the hand-over, applies each outcome,
 * shares installed components with queued products and reports through FinishInstall.
 */
#include "updatemanager/src/manager/UpdateManager.h"

#include "basictools/Log.h"
#include "basictools/Timing.h"
#include "updatemanager/src/manager/DownloadItems.h"
#include "updatemanager/src/manager/SharedComponents.h"
#include "updatemanager/src/records/ProductState.h"

#include <optional>

namespace Brivane::UpdateManager
{
namespace
{
// Log category; ComputeLocalData passes its length without the terminating null to IsEnabled.
constexpr char kCategory[] = "update_manager";
// Root set in the constructor; SetDownloadRoot replaces it.
constexpr char kDefaultDownloadRoot[] = "/tmp/Brivane";
} // namespace

// resourcesQuery takes the registry, which is declared before it and so is already built when
// passed.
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
    // The entry is then looked up by the description's own key, because registration does not go
    // through aliases; no entry means no local-state computation.
    ProcessProductInfo({description});
    if (ProductInfo* entry = registry.FindRegistered(description.key))
        ComputeLocalData(*entry);
}

void UpdateManager::AddProduct(const ProductKey& key, const std::string& installedVersion,
                               const std::string& installDestination)
{
    // The key text also serves as the display name.
    AddProduct(ProductDescription(key, key.key, installedVersion, installDestination));
}

bool UpdateManager::RefreshProduct(const ProductKey& key)
{
    // Aliases are resolved first, so the scanner and the registry both see the target key.
    ProductKey resolved = registry.Resolve(key);
    std::vector<ProductDescription> descriptions;
    // A fresh scan wins over the stored description; a product only the registry knows is re-asked
    // with the description it was registered with.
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
    // Scoped timer that logs how long registration plus the server query took.
    CTiming timing("ProcessProductInfo", LogLevel::Info, true, "timing");
    Log(kCategory, LogLevel::Info, " Getting descriptions for all products");
    for (const ProductDescription& description : descriptions)
        registry.Register(description);
    // Every description is registered before the query, so the answers land in existing entries.
    if (useServer)
        resourcesQuery.Ask(descriptions, platform);
}

void UpdateManager::ComputeLocalData(ProductInfo& entry)
{
    // A record held by the install thread is not recomputed; otherwise a changed local state
    // raises ProductChanged for this product only, and the list event below is raised either way.
    if (!IsWithInstallThread(entry.installer) && localState.Compute(entry, defaultSilent))
        Raise(ProductChangedEvent{entry.description.key});
    // The local-data dump is built only when debug logging is on for this category.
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
    // The lookup and LaunchOrQueue get the key as passed, while warnings and leaving the queue use
    // the resolved key.
    ProductKey resolved = registry.Resolve(key);
    ProductInfo* found = registry.FindWhile(key, "launching download", LogLevel::Error);
    if (!found)
        return false;
    ProductInfo& entry = *found;
    Installer& installer = entry.installer;
    // A product whose install the thread holds is refused before any state recompute, so its
    // record stays untouched.
    if (IsWithInstallThread(installer))
    {
        WarnDownloadRefused(resolved, entry);
        return false;
    }
    // Brings the state up to date from the files on disk, so the MayLaunchDownload check reads the
    // current state.
    states.RecomputeForLaunch(entry);
    if (LaunchOrQueue(key, resolved, entry, flags, componentKind, componentName))
        return true;
    // A refused launch must not hold the head of the queue: nothing of it runs. A running download keeps its place.
    if (UsesDownloadQueue(flags) && installer.GetState() != ProductState::DownloadInProgress)
        AdvanceDownloadQueue(resolved);
    return false;
}

bool UpdateManager::LaunchOrQueue(const ProductKey& key, const ProductKey& resolved, ProductInfo& entry, int flags,
                                  const std::string& componentKind, const std::string& componentName)
{
    // Force skips the state check, and further down it stops this product's download and deletes
    // its files before restarting.
    bool force = (flags & LaunchDownloadFlags::Force) != 0;
    // Before the queue: only a product that may download waits behind another.
    if (!force && !ProductStates::MayLaunchDownload(entry.installer.GetState()))
    {
        WarnDownloadRefused(resolved, entry);
        return false;
    }
    if (UsesDownloadQueue(flags))
    {
        // When Enter names a download to stop, it is paused first (StopDownload waits for the
        // worker); when it says waits, another product stays ahead of this one.
        DownloadQueue::Entering entering = downloadQueue.Enter(key, flags);
        if (entering.stopping)
            StopDownload(*entering.stopping);
        if (entering.waits)
        {
            // Marks the product as waiting for other downloads; it is launched when
            // AdvanceDownloadQueue makes it the head.
            states.Waits(entry);
            return true;
        }
    }
    if (force)
    {
        // Unlike CancelDownload this keeps the product's place in the queue: it is the head and downloads now.
        StopDownload(resolved);
        // Force also drops the files already on disk, so the download starts from nothing.
        localState.DeleteDownloadedFiles(entry);
    }
    return StartProductDownload(resolved, entry, componentKind, componentName);
}

bool UpdateManager::UsesDownloadQueue(int flags) const
{
    // Example: queue mode with BypassQueue set gives false, so the launch starts at once outside
    // the queue; any other mode always gives false.
    return downloadMode == DownloadMode::Queue && (flags & LaunchDownloadFlags::BypassQueue) == 0;
}

bool UpdateManager::StartProductDownload(const ProductKey& key, ProductInfo& entry, const std::string& componentKind,
                                         const std::string& componentName)
{
    Installer& installer = entry.installer;
    // The download is of what the server publishes now: what lies on disk of an earlier publication is not resumed.
    if (localState.TakeServerPublication(entry))
        states.RecomputeForLaunch(entry);
    // A folder that cannot be prepared refuses the launch, and LaunchDownload then takes the
    // product out of the queue unless its download is in progress.
    if (!PrepareDownloadFolder(installer.GetInstallerPath()))
        return false;
    Log(kCategory, LogLevel::Info, " Launch download for ", entry.description.name, " (", key.type, "/", key.key, ")");
    // What is downloaded now is what will be installed.
    installer.DecideInstallMode();
    // Read only after DecideInstallMode has fixed the mode for this launch.
    bool componentInstall = installer.UsesComponents();
    // For a component install, the installed-component information is read before the items are
    // chosen.
    if (componentInstall)
        localState.ReadInstalledComponentInfo(entry);
    std::vector<BackgroundDownloader::Data> items =
        DownloadItems(entry, componentInstall, componentKind, componentName);
    // Nothing to download refuses the launch before any downloader is made.
    if (items.empty())
        return false;
    // The downloader is made on the first launch and reused by later launches of the same product.
    if (!entry.downloader)
        entry.downloader = std::make_shared<BackgroundDownloader>();
    // Components download as one batch; a single installer downloads only the first item.
    if (componentInstall)
        entry.downloader->StartDownloads(items);
    else
        entry.downloader->StartDownload(items.front(), true);
    states.Downloads(entry);
    // A component install records an empty destination, a single install the file it downloads to.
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
    // The product is marked stopped before the worker is asked to pause.
    states.Stopped(entry);
    // A product never launched has no downloader; it is still marked stopped and true is returned.
    if (entry.downloader)
        entry.downloader->Stop(true);
    return true;
}

bool UpdateManager::CancelDownload(const ProductKey& key)
{
    ProductKey resolved = registry.Resolve(key);
    ProductInfo* found = registry.FindRegistered(resolved);
    // Checked before stopping, so a record the install thread holds is never touched by a cancel.
    if (found && IsWithInstallThread(found->installer))
    {
        Log(kCategory, LogLevel::Warning, "Could not cancel download for ", key.key,
            ": its install is with the install thread");
        return false;
    }
    if (!StopDownload(key))
        return false;
    // The entry is looked up again by its resolved key; if it is missing, the cancel fails even
    // though the download has already been stopped.
    found = registry.FindRegistered(resolved);
    if (!found)
    {
        Log(kCategory, LogLevel::Error, "Could not cancel download for ", key.key, ": product info not found");
        return false;
    }
    // The product leaves the queue before its files are deleted, so the next head launches even
    // when the deletion fails.
    AdvanceDownloadQueue(resolved);
    return localState.DeleteDownloadedFiles(*found);
}

void UpdateManager::AdvanceDownloadQueue(const ProductKey& resolved)
{
    // Outside queue mode there is no queue to leave.
    if (downloadMode != DownloadMode::Queue)
        return;
    // Leave yields a candidate that is launched only if it now heads the queue; a refused launch
    // of it comes back here through LaunchDownload and moves the queue on again.
    std::optional<DownloadQueueEntry> next = downloadQueue.Leave(resolved);
    if (!next)
        return;
    // A head that a head launch stopped still reads "download in progress" when the download that took its place
    // ended before a pass saw the pause: its end comes first, as its own step of the pass would take it.
    pass.TakeEndedDownload(next->key);
    if (downloadQueue.IsHead(next->key))
        LaunchDownload(next->key, next->flags, "", "");
}

bool UpdateManager::LaunchInstall(const ProductKey& key, int flags, const std::string& runArguments,
                                  const std::string& unzipDestination, const std::string& selectedComponent)
{
    ProductInfo* found = registry.FindWhile(key, "launching install", LogLevel::Warning);
    if (!found)
        return false;
    ProductInfo& entry = *found;
    Installer& installer = entry.installer;
    // A record with the install thread is the thread's until it is collected.
    if (!ProductStates::MayLaunchInstall(installer.GetState()) || IsWithInstallThread(installer))
    {
        Log(kCategory, LogLevel::Warning, "Attempt to launch installer for ", entry.description.name, " (", key.key,
            ") but installer is not available.");
        return false;
    }
    // What the files were found to be is what is installed, however the install is run.
    installer.KeepInstallMode();
    installer.SetSilent((flags & LaunchInstallFlags::Silent) != 0);
    installer.SetRunArguments(runArguments);
    // Example: an empty unzipDestination installs into the description's installDestination; any
    // other value overrides it.
    installer.SetUnzipDestination(unzipDestination.empty() ? entry.description.installDestination : unzipDestination);
    installer.SetSelectedComponent(selectedComponent);
    // This only moves the product to installer start; the next pass hands it to the install
    // thread.
    states.InstallLaunched(entry);
    return true;
}

void UpdateManager::UpdateProductStates()
{
    // One run of the periodic pass, which calls back into the manager through the hooks from
    // PassHooks.
    pass.Run();
}

PeriodicPass::Hooks UpdateManager::PassHooks()
{
    // The hooks, in order: product changed, download progress, refresh, queue leaving. Each
    // captures this; pass is declared last, so it is built after every member they reach and
    // destroyed first.
    return PeriodicPass::Hooks{[this](const ProductKey& key) { Raise(ProductChangedEvent{key}); },
                               [this](const DownloadProgressEvent& event) { Raise(event); },
                               [this](const ProductKey& key) { RefreshProduct(key); },
                               [this](const ProductKey& key) { AdvanceDownloadQueue(key); }};
}

bool UpdateManager::IsWithInstallThread(const Installer& installer) const
{
    // True while the hand-over holds this installer's record with the install thread.
    return installHandOver.Holds(installer);
}

void UpdateManager::ProcessCompletedInstalls()
{
    // Finished records are drained one at a time until TakeFinished yields none.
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
            // Stops the collection at the first record without an entry; later finished records
            // are left for a later call.
            return;
        }
        // The state it was handed over in, which stays until the outcome is applied, tells the step it ran.
        bool uninstall = found->installer.GetState() == ProductState::UninstallInProgress;
        // Collected applies the outcome the thread kept apart, so the state read afterwards is the
        // step's final state.
        states.Collected(*found, finished.record->GetOutcome());
        // Shared components are passed on before FinishInstall refreshes the product.
        ShareInstalledComponents(*found, QueuedOthers(key));
        FinishInstall(*found, uninstall, found->installer.GetState());
    }
}

std::vector<ProductInfo*> UpdateManager::QueuedOthers(const ProductKey& key)
{
    std::vector<ProductInfo*> queued;
    for (const DownloadQueueEntry& waiting : downloadQueue.Entries())
    {
        // A queued key with no entry is skipped, as is the finished product itself and any record
        // the install thread holds.
        ProductInfo* other = registry.Find(waiting.key);
        if (other && other->description.key != key && !IsWithInstallThread(other->installer))
            queued.push_back(other);
    }
    return queued;
}

void UpdateManager::FinishInstall(ProductInfo& entry, bool uninstall, int finalState)
{
    const Installer& installer = entry.installer;
    // Example: an uninstall ending in UninstallComplete counts as a succeeded step;
    // InstallComplete after an uninstall does not.
    bool stepSucceeded = finalState == (uninstall ? ProductState::UninstallComplete : ProductState::InstallComplete);
    Log(kCategory, LogLevel::Notice, uninstall ? "Uninstallation of" : "Installation of ", entry.description.name,
        uninstall ? installer.GetUninstallerPath() : installer.GetInstallerPath(), " complete with status ",
        ProductStateText(finalState));
    // Copied, because RefreshProduct re-registers the description that a reference would point
    // into.
    ProductKey key = entry.description.key;
    // Listeners act on the outcome before the rescan moves the product on.
    Raise(ProductChangedEvent{key});
    RefreshProduct(key);
    ProductInfo* found = registry.FindRegistered(key);
    if (!found)
    {
        Log(kCategory, LogLevel::Error, "Product '", key.key, "' disapeared after install.");
        // A product that vanished during the refresh is reported as a failed step.
        Raise(InstallFinishedEvent{key, false, uninstall});
        return;
    }
    // The step says whether it did its work, the rescan whether the product now is as it should be: both must agree.
    bool upToDate = found->installer.GetState() == ProductState::UpToDate;
    // Example: an install in InstallComplete whose rescan is not UpToDate reports failure; an
    // uninstall succeeds only when the rescan no longer shows UpToDate.
    bool success = stepSucceeded && (uninstall ? !upToDate : upToDate);
    Raise(InstallFinishedEvent{key, success, uninstall});
    Log(kCategory, LogLevel::Notice, "Install of product '", key.type, "/", key.key, "' ",
        success ? "succeeded" : "failed or was cancelled");
}
} // namespace Brivane::UpdateManager
