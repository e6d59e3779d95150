#pragma once

#include "updatemanager/src/manager/DownloadMode.h"
#include "updatemanager/src/manager/DownloadPaths.h"
#include "updatemanager/src/manager/DownloadQueue.h"
#include "updatemanager/src/manager/DownloadQueueEntry.h"
#include "updatemanager/src/manager/InstallHandOver.h"
#include "updatemanager/src/manager/LaunchDownloadFlags.h"
#include "updatemanager/src/manager/LaunchInstallFlags.h"
#include "updatemanager/src/manager/LaunchedDownloads.h"
#include "updatemanager/src/manager/LocalState.h"
#include "updatemanager/src/manager/PeriodicPass.h"
#include "updatemanager/src/manager/ProductInfo.h"
#include "updatemanager/src/manager/ProductRegistry.h"
#include "updatemanager/src/manager/ProductStates.h"
#include "updatemanager/src/manager/ResourcesQuery.h"
#include "updatemanager/src/network/SSLContextInitializer.h"
#include "updatemanager/src/records/EventSource.h"
#include "updatemanager/src/records/Events.h"
#include "updatemanager/src/records/ProductDescription.h"
#include "updatemanager/src/records/ProductKey.h"
#include "updatemanager/src/scanner/Scanner.h"

#include <deque>
#include <string>
#include <vector>

namespace Brivane::UpdateManager
{
/// The product-handling engine: a registry of products keyed by ProductKey, the resources-server query that
/// fills each product's server information, each product's local state (download paths, install record,
/// installed components), and the state machine that downloads and installs them.
///
/// Registration (AddProduct) and RefreshProduct ask the resources server synchronously, one request per
/// product type, and then compute the product's local state; a product the server does not name stays
/// registered with empty server information (state "unknown"). Entries are never removed, and they keep
/// their addresses for the manager's lifetime, so a reference from GetProductInfo stays valid until the
/// manager is destroyed.
///
/// Driving: LaunchDownload starts (or, in queue mode, queues) a product's download on its downloader's
/// worker; LaunchInstall prepares an install. The user then calls UpdateProductStates and ProcessCompletedInstalls
/// at a steady rate: the pass advances every product from what its downloader and install record report and
/// hands prepared installs to the install thread; the collection takes finished installs back. A record that
/// the install thread holds is left alone (no launch, cancel or local-state computation touches it) and stays in
/// "install in progress" or "uninstall in progress" until the collection has taken it back, applied the outcome
/// that the thread kept apart and reported it.
///
/// No thread of its own and no lock: use every manager of a process from one and the same thread. The managers of a
/// process share its one install thread, whose command and result queues take one producer and one consumer each,
/// and the record of which manager handed which install to it; neither is guarded for a second thread. Events are
/// raised synchronously on that thread; a listener may call back into the manager (LaunchDownload, LaunchInstall,
/// CancelDownload, RefreshProduct, AddProduct), also from inside a pass, which goes on with the products it held when
/// it began. StopDownload, CancelDownload and a queue-head launch wait for the download worker to pause; the first
/// ProcessCompletedInstalls starts the install thread. Constructing one sets up TLS for the process.
/// Destruction ends the install thread (waiting for the install in progress) before the registry goes, unless the
/// thread holds only another manager's installs, which it goes on with; then it waits for every running download.
///
/// The manager is the front that drives launches and collections and raises the events; its parts do the rest, each
/// in files of its own: the registry with its aliases (ProductRegistry), the resources query (ResourcesQuery), the
/// transitions that alone write a product's state (ProductStates), each product's local state and download paths
/// (LocalState, DownloadPaths), what a launch downloads (DownloadItems) and what it has reported (LaunchedDownloads),
/// the periodic pass (PeriodicPass), the confirm files of a completed download (CompletedDownload), the download
/// queue (DownloadQueue), the hand-over of installs (InstallHandOver) and what an install of a shared component means
/// for the queued products (SharedComponents).
class UpdateManager : public EventSource<ProductListChangedEvent>,
                      public EventSource<ProductChangedEvent>,
                      public EventSource<DownloadProgressEvent>,
                      public EventSource<InstallFinishedEvent>,
                      public Poco::Brivane::SSLContextInitializer
{
public:
    using ProductMap = ProductRegistry::ProductMap;
    using Parameters = ResourcesQuery::Parameters;

    /// A non-empty `scannerDefinitionPath` loads the scanner's definition file now; `platform` ("mac") names
    /// the platform of the resources requests and the scanner's variant; `downloadMode` is a DownloadMode.
    UpdateManager(const std::string& scannerDefinitionPath, const std::string& serverUrl, const std::string& platform,
                  int downloadMode, const Parameters& extraParameters);
    ~UpdateManager() override;
    UpdateManager(const UpdateManager&) = delete;
    UpdateManager& operator=(const UpdateManager&) = delete;

    using EventSource<ProductListChangedEvent>::Subscribe;
    using EventSource<ProductChangedEvent>::Subscribe;
    using EventSource<DownloadProgressEvent>::Subscribe;
    using EventSource<InstallFinishedEvent>::Subscribe;
    using EventSource<ProductListChangedEvent>::Unsubscribe;
    using EventSource<ProductChangedEvent>::Unsubscribe;
    using EventSource<DownloadProgressEvent>::Unsubscribe;
    using EventSource<InstallFinishedEvent>::Unsubscribe;

    /// The extra header fields of every resources request from now on.
    void SetExtraParameters(const Parameters& parameters);

    /// Registers or re-registers the product, asks the server about it and computes its local state.
    void AddProduct(const ProductDescription& description);
    /// The same with the description {key, name = the key text, installedVersion, installDestination}.
    void AddProduct(const ProductKey& key, const std::string& installedVersion, const std::string& installDestination);

    /// Rescans (when the scanner knows the product) and re-asks the server, then computes the local state;
    /// false when neither the scanner nor the registry knows the key.
    bool RefreshProduct(const ProductKey& key);

    /// Merges the descriptions into the registry (a registered key keeps its server information, install
    /// record and downloader) and asks the server about those that want resources. Computes no local state.
    void ProcessProductInfo(const std::vector<ProductDescription>& descriptions);

    /// The download folder joined with the URL's last segment (the text after its last "/"; a query stays in the
    /// name). The download folder is the download root when it is this user's own or does not exist yet (it is
    /// then made), else a folder of this user's own beside it (the root's name followed by "-" and the user id).
    /// "" with a log line when the name is empty, "." or "..", holds a control character, or when no download
    /// folder private to this user can be made; "" for an empty URL.
    std::string GetDownloadPath(const std::string& url);

    /// The registry entry of the key after alias resolution; throws std::out_of_range when it is not registered.
    ProductInfo& GetProductInfo(const ProductKey& key);

    /// The product's state as the periodic pass sees it: a record with the install thread is in the state it was
    /// handed over in until it is collected (the thread keeps its outcome apart until then), so a caller never
    /// acts on an outcome that the manager still refuses to act on. Throws std::out_of_range like GetProductInfo.
    int GetProductState(const ProductKey& key);

    /// Every registered product, in key order.
    const ProductMap& GetProducts() const { return registry.Products(); }

    /// Makes `alias` stand for `target` in every operation that takes a key (registration excepted).
    void AddAlias(const ProductKey& alias, const ProductKey& target);

    /// The download root ("/tmp/Brivane"), which GetDownloadPath turns into this user's download folder; tests
    /// point it elsewhere.
    void SetDownloadRoot(const std::string& folder) { paths.SetRoot(folder); }
    const std::string& GetDownloadRoot() const { return paths.GetRoot(); }

    /// Starts the download of the product's installer, of its components (a component install), or of the one
    /// component named `componentName`, else of kind `componentKind`; `flags` are LaunchDownloadFlags. Without
    /// Force only a product in "update needed", "download paused", "download interrupted" or "download error"
    /// (as its files now say) is launched. In queue mode a product that may be launched may instead wait behind
    /// another one ("waiting for other downloads"); it is launched when it reaches the head of the queue. A launch that
    /// goes ahead downloads what the server publishes now (its link, checksum and size) and decides the install mode
    /// (single installer or components), which the install keeps. True when the download was started or queued;
    /// false, logged, otherwise (a queue entry of a refused launch is removed).
    bool LaunchDownload(const ProductKey& key, int flags, const std::string& componentKind,
                        const std::string& componentName);

    /// Asks the product's downloader to pause and waits until it has; false only for an unregistered product.
    bool StopDownload(const ProductKey& key);

    /// Stops the download, takes the product out of the queue (launching the next one when it was the head)
    /// and deletes its downloaded files and their confirm files; false when the product is not registered, its
    /// install is with the install thread, or its installer file cannot be deleted.
    bool CancelDownload(const ProductKey& key);

    /// From "installer available" or "install error": prepares the install (`flags` are LaunchInstallFlags:
    /// Silent through the privileged helper, else opened for the user; `unzipDestination` "" means the description's
    /// install destination; `selectedComponent` the kind of the only component to install, "" for all) and moves the
    /// product to "installer start", which stays until the next pass hands it to the install thread (only a cancel
    /// withdraws it). What is installed is what was downloaded, whatever `flags` say.
    bool LaunchInstall(const ProductKey& key, int flags, const std::string& runArguments,
                       const std::string& unzipDestination, const std::string& selectedComponent);

    /// The periodic pass over all products, in key order: advances each from its downloader's status and its
    /// install record's state and raises the product-changed and download-progress events.
    void UpdateProductStates();

    /// Takes back the installs that the install thread has finished: raises the product-changed event while
    /// the product still shows the install's outcome, refreshes the product, then raises install-finished, a success
    /// only when the step succeeded ("install complete", "uninstall complete") and the rescan agrees (up to date after
    /// an install, no longer after an uninstall).
    void ProcessCompletedInstalls();

    /// The download queue of queue mode, head first: the head is the product whose download runs.
    const std::deque<DownloadQueueEntry>& GetDownloadQueue() const { return downloadQueue.Entries(); }

private:
    using EventSource<ProductListChangedEvent>::Raise;
    using EventSource<ProductChangedEvent>::Raise;
    using EventSource<DownloadProgressEvent>::Raise;
    using EventSource<InstallFinishedEvent>::Raise;

    /// Computes the entry's local state, then raises the product-list event.
    void ComputeLocalData(ProductInfo& entry);

    // Download launching.
    bool UsesDownloadQueue(int flags) const;
    // Refuses the launch, queues it behind another product's, or starts it; true when queued or started.
    bool LaunchOrQueue(const ProductKey& key, const ProductKey& resolved, ProductInfo& entry, int flags,
                       const std::string& componentKind, const std::string& componentName);
    bool StartProductDownload(const ProductKey& key, ProductInfo& entry, const std::string& componentKind,
                              const std::string& componentName);
    void WarnDownloadRefused(const ProductKey& key, const ProductInfo& entry) const;

    // Takes the product out of the queue; when it was the head, launches the next one.
    void AdvanceDownloadQueue(const ProductKey& resolved);

    PeriodicPass::Hooks PassHooks();
    bool IsWithInstallThread(const Installer& installer) const;

    // Install collection.
    void FinishInstall(ProductInfo& entry, bool uninstall, int finalState);
    // The other products of the queue whose records the manager may change.
    std::vector<ProductInfo*> QueuedOthers(const ProductKey& key);

    Scanner scanner;
    ProductRegistry registry;
    ResourcesQuery resourcesQuery;
    DownloadPaths paths;
    DownloadQueue downloadQueue{[this](const ProductKey& key) { return registry.Resolve(key); }};
    ProductStates states{downloadQueue};
    LocalState localState{registry, paths, states};
    bool useServer = true;
    bool defaultSilent = false;
    std::string platform;
    int downloadMode;
    InstallHandOver installHandOver;
    LaunchedDownloads launchedDownloads;
    PeriodicPass pass{registry, states, launchedDownloads, installHandOver, PassHooks()};
};
} // namespace Brivane::UpdateManager
