#pragma once

#include "updatemanager/src/manager/DownloadQueueEntry.h"
#include "updatemanager/src/manager/ProductInfo.h"
#include "updatemanager/src/network/SSLContextInitializer.h"
#include "updatemanager/src/records/EventSource.h"
#include "updatemanager/src/records/Events.h"
#include "updatemanager/src/records/ProductDescription.h"
#include "updatemanager/src/records/ProductKey.h"
#include "updatemanager/src/scanner/Scanner.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace Brivane::UpdateManager
{
/// The product-handling engine: a registry of products keyed by ProductKey, the resources-server query that
/// fills each product's server information, and each product's local state (download paths, install record,
/// installed components).
///
/// Registration (AddProduct) and RefreshProduct ask the resources server synchronously, one request per
/// product type, and then compute the product's local state; a product the server does not name stays
/// registered with empty server information (state "unknown"). Entries are never removed, and they keep
/// their addresses for the manager's lifetime, so a reference from GetProductInfo stays valid until the
/// manager is destroyed.
///
/// No thread of its own and no lock: use it from one thread. Events are raised synchronously on that
/// thread; a listener may call back into the manager. Constructing one sets up TLS for the process.
/// Destruction ends the install thread before the registry goes, then waits for every running download.
class UpdateManager : public EventSource<ProductListChangedEvent>,
                      public EventSource<ProductChangedEvent>,
                      public EventSource<DownloadProgressEvent>,
                      public EventSource<InstallFinishedEvent>,
                      public Poco::Brivane::SSLContextInitializer
{
public:
    using ProductMap = std::map<ProductKey, ProductInfo>;
    using Parameters = std::map<std::string, std::string>;
    /// Product type -> key texts of that type.
    using KeyGroups = std::map<std::string, std::vector<std::string>>;

    /// A non-empty `scannerDefinitionPath` loads the scanner's definition file now; `platform` ("mac") names
    /// the platform of the resources requests and the scanner's variant; `downloadMode` 1 queues downloads.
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

    /// The download root joined with the URL's last segment (the text after its last "/"; a query stays in the
    /// name). "" with a log line when the name is empty, "." or "..", holds a control character, or when the
    /// download root cannot be made private to this user; "" for an empty URL.
    std::string GetDownloadPath(const std::string& url);

    /// The registry entry of the key after alias resolution; throws std::out_of_range when it is not registered.
    ProductInfo& GetProductInfo(const ProductKey& key);

    /// Every registered product, in key order.
    const ProductMap& GetProducts() const { return products; }

    /// Makes `alias` stand for `target` in every operation that takes a key (registration excepted).
    void AddAlias(const ProductKey& alias, const ProductKey& target);

    /// The folder of all downloads ("/tmp/Brivane"); tests point it elsewhere.
    void SetDownloadRoot(const std::string& folder) { downloadRoot = folder; }

private:
    using EventSource<ProductListChangedEvent>::Raise;
    using EventSource<ProductChangedEvent>::Raise;
    using EventSource<DownloadProgressEvent>::Raise;
    using EventSource<InstallFinishedEvent>::Raise;

    /// One resources request per product type, in type order, naming the keys listed for it.
    void QueryResourcesServer(const KeyGroups& groups, const std::string& requestPlatform);
    void ReadResourcesAnswer(const std::string& type, const std::vector<std::string>& keys,
                             const boost::property_tree::ptree& answer);
    void ReadResourcesEntry(const std::string& type, const boost::property_tree::ptree& element);

    /// Computes the local state of the entries in [first, last), then raises the product-list event.
    void ComputeLocalData(ProductMap::iterator first, ProductMap::iterator last);
    void InitInstallerRecord(const ProductKey& key, ProductInfo& entry);
    void UpdateInstallerRecord(ProductInfo& entry);
    void LogLocalData() const;

    /// Rebuilds the entry's installer components from its server components and their info files.
    void ReadInstalledComponentInfo(ProductInfo& entry);

    ProductKey ResolveAlias(const ProductKey& key) const;

    /// Deletes the install thread's singleton, which stops and joins that thread after its current job; it
    /// must run before the registry whose Installer records the thread may hold is destroyed.
    void EndInstallThread();

    Scanner scanner;
    std::string serverUrl;
    Parameters extraParameters;
    // Node-based, so entries keep their addresses while others are added (listeners may register products).
    ProductMap products;
    std::map<ProductKey, ProductKey> aliases;
    std::string scannerDefinitionPath;
    bool useServer = true;
    bool downloadActive = false;
    bool installActive = false;
    bool defaultSilent = false;
    std::string platform;
    std::string downloadRoot;
    int downloadMode;
    std::deque<DownloadQueueEntry> downloadQueue;
};
} // namespace Brivane::UpdateManager
