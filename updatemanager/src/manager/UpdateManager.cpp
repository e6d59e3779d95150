#include "updatemanager/src/manager/UpdateManager.h"

#include "basictools/Exception.h"
#include "basictools/HeaderConstants.h"
#include "basictools/Log.h"
#include "basictools/StringTools.h"
#include "basictools/Timing.h"
#include "platform/DownloadFile.h"
#include "platform/SystemInfo.h"
#include "platform/UserPrivateFolder.h"
#include "updatemanager/src/installation/ConfirmFile.h"
#include "updatemanager/src/installation/InstallThread.h"
#include "updatemanager/src/installation/QueueInstaller.h"
#include "updatemanager/src/manager/DownloadProgress.h"
#include "updatemanager/src/manager/InstalledComponentInfoFile.h"
#include "updatemanager/src/manager/ServerDescriptions.h"
#include "updatemanager/src/network/HttpRequest.h"
#include "updatemanager/src/records/ProductState.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <system_error>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "update_manager";
constexpr char kDefaultDownloadRoot[] = "/tmp/Brivane";
constexpr char kNotPlainReason[] = ": \"/ ? # %\", blanks and control characters are not allowed";

using boost::property_tree::ptree;

// A process of another architecture that runs translated reports it through this setting; a system without
// the setting (ENOENT) runs everything natively.
bool IsProcessTranslated()
{
    int translated = 0;
    std::size_t size = sizeof translated;
    if (Platform::SysctlByName("sysctl.proc_translated", &translated, &size) == -1)
        return errno != ENOENT;
    return translated > 0;
}

bool IsControlCharacter(char c)
{
    unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// A SKU, type or platform becomes one segment of the request path: nothing in it may end the segment, start a
// query or a fragment, or escape.
bool IsPlainRequestSegment(const std::string& text)
{
    for (char c : text)
    {
        if (IsControlCharacter(c) || c == ' ' || c == '/' || c == '?' || c == '#' || c == '%')
            return false;
    }
    return true;
}

// A text from outside as it may stand in a log line: no line breaks or other control characters.
std::string Printable(const std::string& text)
{
    return EncodeUriText(text, "");
}

bool IsPlainFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name)
    {
        if (IsControlCharacter(c))
            return false;
    }
    return true;
}

// The JSON reader turns an array into children without names and an object into named children; an empty
// one reads as either.
bool ChildrenAreNamed(const ptree& node, bool named)
{
    return node.data().empty() &&
           std::all_of(node.begin(), node.end(),
                       [named](const ptree::value_type& child) { return child.first.empty() != named; });
}

bool IsJsonObject(const ptree& node)
{
    return ChildrenAreNamed(node, true);
}

bool IsJsonArray(const ptree& node)
{
    return ChildrenAreNamed(node, false);
}

bool IsSamePath(const std::string& left, const std::string& right)
{
    return std::filesystem::path(left) == std::filesystem::path(right);
}

bool IsOneOf(int state, std::initializer_list<int> states)
{
    return std::find(states.begin(), states.end(), state) != states.end();
}

// States in which a download or an install works with the record's download URL and path.
bool KeepsDownloadInfo(int state)
{
    return IsOneOf(state,
                   {ProductState::DownloadInProgress, ProductState::DownloadPaused, ProductState::DownloadInterrupted,
                    ProductState::InstallerStart, ProductState::InstallInProgress});
}

UpdateManager::KeyGroups GroupByType(const std::vector<ProductDescription>& descriptions, bool macArmPatchOnly)
{
    UpdateManager::KeyGroups groups;
    for (const ProductDescription& description : descriptions)
    {
        if (description.getResources && (!macArmPatchOnly || description.macArmPatchNeeded))
            groups[description.key.type].push_back(description.key.key);
    }
    return groups;
}

// The entries in [first, last) as they are now: listeners may register products while a caller walks them.
std::vector<UpdateManager::ProductMap::value_type*> EntriesOf(UpdateManager::ProductMap::iterator first,
                                                              UpdateManager::ProductMap::iterator last)
{
    std::vector<UpdateManager::ProductMap::value_type*> entries;
    for (auto entry = first; entry != last; ++entry)
        entries.push_back(&*entry);
    return entries;
}

// The states from which a download is launched without Force: nothing on disk, or a partial download to resume.
bool IsLaunchableState(int state)
{
    return IsOneOf(state,
                   {ProductState::UpdateNeeded, ProductState::WaitingForOtherDownloads, ProductState::DownloadPaused,
                    ProductState::DownloadInterrupted, ProductState::DownloadError});
}

// Whether a folder is there; `problem` tells why that could not be found out (a missing object is no problem).
bool IsExistingFolder(const std::filesystem::path& path, std::string& problem)
{
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error && status.type() != std::filesystem::file_type::not_found)
        problem = error.message();
    return std::filesystem::is_directory(status);
}

// Deletes a downloaded file and then its confirm file (a missing one is no error); false, logged, when one of them
// cannot be deleted.
bool DeleteWithConfirmFile(const std::string& path)
{
    for (const std::string& file : {path, Installer::GetConfirmFilePath(path)})
    {
        std::error_code error;
        std::filesystem::remove(file, error);
        if (error)
        {
            Log(kCategory, LogLevel::Error, "Could not delete ", QuotedPath(file), ": ", error.message());
            return false;
        }
    }
    return true;
}

// The keys that may go into a request; the others are logged.
std::vector<std::string> PlainKeys(const std::string& type, const std::vector<std::string>& keys)
{
    std::vector<std::string> plain;
    for (const std::string& key : keys)
    {
        if (IsPlainRequestSegment(key))
            plain.push_back(key);
        else
            Log(kCategory, LogLevel::Error, " Refused to ask the resources server about the SKU ", Printable(key),
                " of type ", type, kNotPlainReason);
    }
    return plain;
}
} // namespace

UpdateManager::UpdateManager(const std::string& scannerDefinitionPath, const std::string& serverUrl,
                             const std::string& platform, int downloadMode, const Parameters& extraParameters)
    : scanner(scannerDefinitionPath, platform), serverUrl(serverUrl), extraParameters(extraParameters),
      scannerDefinitionPath(scannerDefinitionPath), platform(platform), downloadMode(downloadMode)
{
    Log(kCategory, LogLevel::Info, " Initialize UpdateManager");
    downloadRoot = kDefaultDownloadRoot;
}

UpdateManager::~UpdateManager()
{
    Log(kCategory, LogLevel::Info, " Terminate UpdateManager");
    EndInstallThread();
}

void UpdateManager::EndInstallThread()
{
    CSingleton<InstallThread>::DestroyInstance();
}

void UpdateManager::SetExtraParameters(const Parameters& parameters)
{
    extraParameters = parameters;
}

void UpdateManager::AddProduct(const ProductDescription& description)
{
    ProcessProductInfo({description});
    auto entry = products.find(description.key);
    if (entry != products.end())
        ComputeLocalData(entry, std::next(entry));
}

void UpdateManager::AddProduct(const ProductKey& key, const std::string& installedVersion,
                               const std::string& installDestination)
{
    AddProduct(ProductDescription(key, key.key, installedVersion, installDestination));
}

bool UpdateManager::RefreshProduct(const ProductKey& key)
{
    ProductKey resolved = ResolveAlias(key);
    std::vector<ProductDescription> descriptions;
    if (scanner.HasProduct(resolved))
        descriptions.push_back(scanner.ScanProduct(resolved));
    else if (auto entry = products.find(resolved); entry != products.end())
        descriptions.push_back(entry->second.description);
    else
        return false;
    ProcessProductInfo(descriptions);
    auto entry = products.find(resolved);
    if (entry != products.end())
        ComputeLocalData(entry, std::next(entry));
    return true;
}

void UpdateManager::ProcessProductInfo(const std::vector<ProductDescription>& descriptions)
{
    CTiming timing("ProcessProductInfo", LogLevel::Info, true, "timing");
    Log(kCategory, LogLevel::Info, " Getting descriptions for all products");
    for (const ProductDescription& description : descriptions)
    {
        auto entry = products.find(description.key);
        if (entry == products.end())
            entry = products.emplace(description.key, ProductInfo()).first;
        entry->second.description = description;
    }
    if (!useServer)
        return;
    QueryResourcesServer(GroupByType(descriptions, false), platform);
    if (IsProcessTranslated())
        QueryResourcesServer(GroupByType(descriptions, true), PlatformMacArm);
}

void UpdateManager::QueryResourcesServer(const KeyGroups& groups, const std::string& requestPlatform)
{
    if (!IsPlainRequestSegment(requestPlatform))
    {
        Log(kCategory, LogLevel::Error, " Refused to ask the resources server for the platform ",
            Printable(requestPlatform), kNotPlainReason);
        return;
    }
    HttpRequest request;
    for (const auto& [type, listedKeys] : groups)
    {
        if (!IsPlainRequestSegment(type))
        {
            Log(kCategory, LogLevel::Error, " Refused to ask the resources server about the type ", Printable(type),
                kNotPlainReason);
            continue;
        }
        std::vector<std::string> keys = PlainKeys(type, listedKeys);
        if (keys.empty() && !listedKeys.empty())
            continue;
        std::string url = MakeResourcesUrl(serverUrl, type, keys, requestPlatform, "latest") +
                          (IsProcessTranslated() ? "?architecture=ARM" : "?architecture=intel");
        ptree answer;
        if (GetResourcesJson(request, url, answer, extraParameters))
        {
            ReadResourcesAnswer(type, keys, answer);
            continue;
        }
        if (request.GetState() == RequestState::ConnectionFailed)
        {
            Log(kCategory, LogLevel::Error, " Could not connect to resources server.");
            return;
        }
        Log(kCategory, LogLevel::Error, " Could not get product information for ",
            stlutils::join(keys.begin(), keys.end(), ";"), ": invalid response (no response or invalid json format");
    }
}

void UpdateManager::ReadResourcesAnswer(const std::string& type, const std::vector<std::string>& keys,
                                        const ptree& answer)
{
    std::string keyList = stlutils::join(keys.begin(), keys.end(), ";");
    if (!IsJsonObject(answer))
    {
        Log(kCategory, LogLevel::Error, " Could not get product information for ", keyList,
            ": the answer is not a JSON object");
        return;
    }
    auto resources = answer.get_child_optional("resources");
    if (!resources)
        return;
    if (!IsJsonArray(*resources))
    {
        Log(kCategory, LogLevel::Error, " Could not get product information for ", keyList,
            ": \"resources\" is not an array");
        return;
    }
    for (const auto& [unnamed, element] : *resources)
    {
        if (IsJsonObject(element))
            ReadResourcesEntry(type, element);
        else
            Log(kCategory, LogLevel::Error, " Skipped an entry of the resources answer for ", keyList,
                ": not a JSON object");
    }
}

void UpdateManager::ReadResourcesEntry(const std::string& type, const ptree& element)
{
    std::string sku = element.get("product_sku", "");
    std::string id = element.get("product_id", "");
    if (sku.empty() && id.empty())
        return;
    auto entry = products.find(ProductKey(id, type));
    if (entry == products.end())
        entry = products.find(ProductKey(sku, type));
    if (entry == products.end())
    {
        Log(kCategory, LogLevel::Error, "Server gave an unknown sku/product_id: ", "\n", "[LOG] ## ", "sku", " = ",
            Printable(sku), "\n", "[LOG] ## ", "product_id", " = ", Printable(id));
        return;
    }
    if (!AddResourceServerInfo(entry->second, element))
        Log(kCategory, LogLevel::Warning, " Could not get product information for ", entry->first.key,
            ": invalid description data");
}

void UpdateManager::ComputeLocalData(ProductMap::iterator first, ProductMap::iterator last)
{
    // A listener may register products meanwhile; the range stays the entries it held at the start.
    for (ProductMap::value_type* entry : EntriesOf(first, last))
    {
        if (IsWithInstallThread(entry->second.installer))
            continue;
        if (entry->second.installer.IsValid())
            UpdateInstallerRecord(entry->second);
        else
            InitInstallerRecord(entry->first, entry->second);
    }
    if (CLog::GetInstance()->IsEnabled(kCategory, sizeof kCategory - 1, LogLevel::Debug))
        LogLocalData();
    Raise(ProductListChangedEvent{});
}

void UpdateManager::UpdateInstallerRecord(ProductInfo& entry)
{
    Installer& installer = entry.installer;
    ReadInstalledComponentInfo(entry);
    std::string path = GetDownloadPath(entry.server.permalink);
    bool moved =
        installer.GetDownloadUrl() != entry.server.permalink || !IsSamePath(installer.GetInstallerPath(), path);
    if (moved && !KeepsDownloadInfo(installer.GetState()))
        installer.SetDownloadInfo(entry.server.permalink, entry.server.checksum, path);
    installer.UpdateState(entry.description.installedVersion, entry.server.version);
    std::string uninstaller = entry.description.GetSelectedUninstaller();
    if (!IsSamePath(uninstaller, installer.GetUninstallerPath()))
        installer.SetUninstallerPath(uninstaller);
}

void UpdateManager::InitInstallerRecord(const ProductKey& key, ProductInfo& entry)
{
    std::string path = GetDownloadPath(entry.server.permalink);
    std::string uninstaller = entry.description.GetSelectedUninstaller();
    entry.installer.Init(ProductKey(key), entry.server.permalink, entry.server.checksum, path, uninstaller,
                         ProductState::Unknown, entry.description.installedVersion, entry.server.version);
    entry.installer.SetSilent(defaultSilent);
    ReadInstalledComponentInfo(entry);
    Raise(ProductChangedEvent{key});
}

void UpdateManager::LogLocalData() const
{
    Log(kCategory, LogLevel::Debug, "  Local computed data:");
    for (const auto& [key, entry] : products)
    {
        Log(kCategory, LogLevel::Debug, "Data for ", entry.description.name, ":",
            "\n  URL:            ", entry.server.permalink, "\n  SKU:            ", key.key,
            "\n  Type:           ", key.type, "\n  Local version:  ", entry.description.installedVersion,
            "\n  Latest Version: ", entry.server.version, "\n  Installer File: ", entry.installer.GetInstallerPath(),
            "\n  Status:         ", ProductStateText(entry.installer.GetState()));
    }
}

void UpdateManager::ReadInstalledComponentInfo(ProductInfo& entry)
{
    Installer& installer = entry.installer;
    installer.ClearComponents();
    for (const ProductComponent& component : entry.server.components)
    {
        InstalledComponentInfoFile infoFile(entry.description.prefsPath, component.kind);
        std::string localPath = GetDownloadPath(component.permalink);
        installer.AddComponent(component.permalink, component.checksum, localPath, infoFile.ReadInstalledHash(),
                               component.hash, ProductState::Unknown, infoFile.IsShared(), component.kind,
                               component.name, component.version);
    }
}

std::string UpdateManager::GetDownloadPath(const std::string& url)
{
    if (url.empty())
        return {};
    std::size_t slash = url.rfind('/');
    std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    if (!IsPlainFileName(name))
    {
        Log(kCategory, LogLevel::Error, "Refused the download file name of ", Printable(UrlForLog(url)),
            ": empty, \".\", \"..\" or holding a control character");
        return {};
    }
    std::string problem;
    const std::string folder = Platform::EnsureUserPrivateFolder(downloadRoot, problem);
    if (folder.empty())
    {
        Log(kCategory, LogLevel::Error, "No download folder ", downloadRoot, ": ", problem);
        return {};
    }
    return (std::filesystem::path(folder) / name).string();
}

ProductInfo& UpdateManager::GetProductInfo(const ProductKey& key)
{
    return products.at(ResolveAlias(key));
}

int UpdateManager::GetProductState(const ProductKey& key)
{
    return PassState(GetProductInfo(key).installer);
}

void UpdateManager::AddAlias(const ProductKey& alias, const ProductKey& target)
{
    aliases[alias] = target;
}

ProductKey UpdateManager::ResolveAlias(const ProductKey& key) const
{
    auto alias = aliases.find(key);
    return alias == aliases.end() ? key : alias->second;
}
bool UpdateManager::LaunchDownload(const ProductKey& key, int flags, const std::string& componentKind,
                                   const std::string& componentName)
{
    ProductKey resolved = ResolveAlias(key);
    auto found = products.find(resolved);
    if (found == products.end())
    {
        Log(kCategory, LogLevel::Error, "Could not find product info for ", key.key, " while launching download");
        return false;
    }
    ProductInfo& entry = found->second;
    Installer& installer = entry.installer;
    if (IsWithInstallThread(installer))
    {
        WarnDownloadRefused(resolved, entry);
        return false;
    }
    installer.UpdateState(entry.description.installedVersion, entry.server.version);
    bool componentInstall = installer.IsComponentInstall();
    bool queued = UsesDownloadQueue(flags);
    if (queued && EnterDownloadQueue(key, resolved, flags))
    {
        installer.SetState(ProductState::WaitingForOtherDownloads);
        return true;
    }
    bool force = (flags & LaunchDownloadFlags::Force) != 0;
    if (force)
    {
        // Unlike CancelDownload this keeps the product's place in the queue: it is the head and downloads now.
        StopDownload(resolved);
        DeleteDownloadedFiles(entry);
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
    return downloadMode == 1 && (flags & LaunchDownloadFlags::BypassQueue) == 0;
}

bool UpdateManager::EnterDownloadQueue(const ProductKey& key, const ProductKey& resolved, int flags)
{
    auto headIsOther = [this, &resolved]
    { return !downloadQueue.empty() && ResolveAlias(downloadQueue.front().key) != resolved; };
    if ((flags & LaunchDownloadFlags::QueueHead) && headIsOther())
    {
        ProductKey running = downloadQueue.front().key;
        StopDownload(running);
        auto own = FindInDownloadQueue(resolved);
        if (own != downloadQueue.end())
            downloadQueue.erase(own);
        downloadQueue.push_front(DownloadQueueEntry{key, flags});
        return false;
    }
    if (FindInDownloadQueue(resolved) == downloadQueue.end())
        downloadQueue.push_back(DownloadQueueEntry{key, flags});
    return downloadQueue.size() >= 2 && headIsOther();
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
    const std::string& name = entry.description.name;
    Log(kCategory, LogLevel::Info, " Launch download for ", name, " (", key.type, "/", key.key, ")");

    std::vector<BackgroundDownloader::Data> items =
        componentInstall ? ComponentDownloadItems(entry) : ChosenComponentItem(entry, componentKind, componentName);
    if (items.empty())
        return false;
    for (const BackgroundDownloader::Data& item : items)
    {
        if (item.url.empty() || item.destination.empty())
        {
            Log(kCategory, LogLevel::Error, "Can't start downloading ", name, ": no download address or no file for ",
                Printable(UrlForLog(item.url)));
            return false;
        }
    }
    if (!entry.downloader)
        entry.downloader = std::make_shared<BackgroundDownloader>();
    if (componentInstall)
        entry.downloader->StartDownloads(items);
    else
        entry.downloader->StartDownload(items.front(), true);
    installer.SetState(ProductState::DownloadInProgress);
    launchedDownloads[key] = LaunchedDownload{componentInstall ? "" : items.front().destination};
    return true;
}

bool UpdateManager::PrepareDownloadFolder(const std::string& installerPath)
{
    std::filesystem::path folder = std::filesystem::path(installerPath).parent_path();
    if (folder.empty())
        return true;
    std::string problem;
    std::error_code error;
    bool missing = !std::filesystem::exists(folder, error);
    if (error)
        problem = error.message();
    else if (missing && IsExistingFolder(folder.parent_path(), problem))
        Platform::EnsurePrivateFolder(folder.string(), problem); // `problem` tells when it fails
    if (problem.empty())
        return true;
    Log(kCategory, LogLevel::Error, "Can't create download dir '", QuotedPath(folder.string()), "': ", problem);
    return false;
}

std::vector<BackgroundDownloader::Data> UpdateManager::ComponentDownloadItems(ProductInfo& entry)
{
    ReadInstalledComponentInfo(entry);
    std::uint64_t remaining = entry.installer.GetDownloadedBytes();
    std::vector<BackgroundDownloader::Data> items;
    for (const InstallerComponent& component : entry.installer.GetComponents())
    {
        auto server = std::find_if(entry.server.components.begin(), entry.server.components.end(),
                                   [&component](const ProductComponent& offered)
                                   { return offered.permalink == component.downloadUrl; });
        if (server == entry.server.components.end() || component.state == ProductState::UpToDate)
            continue;
        // The bytes on disk are spread over the components in their order.
        std::uint64_t onDisk = std::min(remaining, server->size);
        items.emplace_back(component.downloadUrl, component.localPath, server->checksum, server->size, onDisk,
                           server->hash);
        remaining -= onDisk;
    }
    if (items.empty())
        Log(kCategory, LogLevel::Error, "Can't start downloading components for product ", entry.description.name,
            ": no components to install.'");
    return items;
}

std::vector<BackgroundDownloader::Data> UpdateManager::ChosenComponentItem(const ProductInfo& entry,
                                                                           const std::string& componentKind,
                                                                           const std::string& componentName)
{
    const Installer& installer = entry.installer;
    if (componentKind.empty() && componentName.empty())
        return {BackgroundDownloader::Data(installer.GetDownloadUrl(), installer.GetInstallerPath(),
                                           entry.server.checksum, entry.server.size, installer.GetDownloadedBytes(),
                                           "")};
    const std::string& wanted = componentName.empty() ? componentKind : componentName;
    const std::vector<ProductComponent>& offered = entry.server.components;
    auto server = std::find_if(offered.begin(), offered.end(),
                               [&](const ProductComponent& component)
                               { return componentName.empty() ? component.kind == wanted : component.name == wanted; });
    if (server == offered.end())
    {
        Log(kCategory, LogLevel::Error, "Component ", wanted, " not found for product ", entry.description.name);
        return {};
    }
    const std::vector<InstallerComponent>& components = installer.GetComponents();
    auto component =
        std::find_if(components.begin(), components.end(),
                     [&](const InstallerComponent& candidate) { return candidate.downloadUrl == server->permalink; });
    if (component == components.end())
    {
        Log(kCategory, LogLevel::Error, "Component ", wanted, " installer not found for product ",
            entry.description.name);
        return {};
    }
    return {BackgroundDownloader::Data(component->downloadUrl, component->localPath, server->checksum, server->size,
                                       installer.GetDownloadedBytes(), "")};
}

void UpdateManager::WarnDownloadRefused(const ProductKey& key, const ProductInfo& entry) const
{
    Log(kCategory, LogLevel::Warning, " Attempt to launch download for ", entry.description.name, " (", key.type, "/",
        key.key, ") but status is ", ProductStateText(entry.installer.GetState()));
}

bool UpdateManager::StopDownload(const ProductKey& key)
{
    auto found = products.find(ResolveAlias(key));
    if (found == products.end())
    {
        Log(kCategory, LogLevel::Error, "Could not find product info for ", key.key, " while stopping download");
        return false;
    }
    ProductInfo& entry = found->second;
    Log(kCategory, LogLevel::Info, "Stop download for ", entry.description.name, " (", key.key, ")");
    if (entry.installer.GetState() == ProductState::DownloadInterrupted)
        entry.installer.SetState(ProductState::DownloadPaused);
    if (entry.downloader)
        entry.downloader->Stop(true);
    return true;
}

bool UpdateManager::CancelDownload(const ProductKey& key)
{
    ProductKey resolved = ResolveAlias(key);
    auto found = products.find(resolved);
    if (found != products.end() && IsWithInstallThread(found->second.installer))
    {
        Log(kCategory, LogLevel::Warning, "Could not cancel download for ", key.key,
            ": its install is with the install thread");
        return false;
    }
    if (!StopDownload(key))
        return false;
    found = products.find(resolved);
    if (found == products.end())
    {
        Log(kCategory, LogLevel::Error, "Could not cancel download for ", key.key, ": product info not found");
        return false;
    }
    AdvanceDownloadQueue(resolved);
    return DeleteDownloadedFiles(found->second);
}

bool UpdateManager::DeleteDownloadedFiles(ProductInfo& entry)
{
    Installer& installer = entry.installer;
    for (const InstallerComponent& component : installer.GetComponents())
    {
        if (!component.localPath.empty())
            DeleteWithConfirmFile(component.localPath);
    }
    // An empty path names no file: its confirm file would be ".confirm" in the working folder.
    if (!installer.GetInstallerPath().empty() && !DeleteWithConfirmFile(installer.GetInstallerPath()))
        return false;
    installer.UpdateState(entry.description.installedVersion, entry.server.version);
    return true;
}

std::deque<DownloadQueueEntry>::iterator UpdateManager::FindInDownloadQueue(const ProductKey& resolved)
{
    return std::find_if(downloadQueue.begin(), downloadQueue.end(),
                        [this, &resolved](const DownloadQueueEntry& queued)
                        { return ResolveAlias(queued.key) == resolved; });
}

void UpdateManager::AdvanceDownloadQueue(const ProductKey& resolved)
{
    if (downloadMode != 1)
        return;
    auto own = FindInDownloadQueue(resolved);
    if (own == downloadQueue.end())
        return;
    bool wasHead = own == downloadQueue.begin();
    downloadQueue.erase(own);
    if (!wasHead || downloadQueue.empty())
        return;
    DownloadQueueEntry next = downloadQueue.front();
    LaunchDownload(next.key, next.flags, "", "");
}

bool UpdateManager::LaunchInstall(const ProductKey& key, int flags, const std::string& runArguments,
                                  const std::string& unzipDestination, const std::string& selectedComponent)
{
    auto found = products.find(ResolveAlias(key));
    if (found == products.end())
    {
        Log(kCategory, LogLevel::Warning, "Could not find product info for ", key.key, " while launching install");
        return false;
    }
    ProductInfo& entry = found->second;
    Installer& installer = entry.installer;
    int state = installer.GetState();
    // A record still with the install thread is not available, whatever state the thread gave it.
    if ((state != ProductState::InstallerAvailable && state != ProductState::InstallError) ||
        IsWithInstallThread(installer))
    {
        Log(kCategory, LogLevel::Warning, "Attempt to launch installer for ", entry.description.name, " (", key.key,
            ") but installer is not available.");
        return false;
    }
    installer.SetSilent((flags & 1) != 0);
    installer.SetRunArguments(runArguments);
    installer.SetUnzipDestination(unzipDestination.empty() ? entry.description.installDestination : unzipDestination);
    installer.SetSelectedComponent(selectedComponent);
    installer.SetState(ProductState::InstallerStart);
    return true;
}

void UpdateManager::UpdateProductStates()
{
    downloadActive = false;
    for (ProductMap::value_type* item : EntriesOf(products.begin(), products.end()))
    {
        ProductInfo& entry = item->second;
        entry.description.FindUninstaller();
        int startState = PassState(entry.installer);
        if (AdvanceProduct(item->first, entry))
            ReportStateChange(item->first, startState, PassState(entry.installer));
    }
}

bool UpdateManager::AdvanceProduct(const ProductKey& key, ProductInfo& entry)
{
    Installer& installer = entry.installer;
    switch (PassState(installer))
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
        downloadActive = installActive = true;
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
    downloadActive = true;
    BackgroundDownloader& downloader = *entry.downloader;
    Installer& installer = entry.installer;
    switch (downloader.GetStatus())
    {
    case DownloadStatus::Idle:
        return true;
    case DownloadStatus::Downloading:
        Raise(DownloadProgressEvent{key, ReportedProgress(key, downloader), false, false});
        return true;
    case DownloadStatus::Interrupted:
    {
        double progress = ReportedProgress(key, downloader);
        installer.SetState(ProductState::DownloadInterrupted);
        Raise(DownloadProgressEvent{key, progress, false, true});
        return true;
    }
    case DownloadStatus::Paused:
    {
        double progress = ReportedProgress(key, downloader);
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
    {
        ConfirmComponentDownloads(key, entry);
    }
    else
    {
        // Beside the file downloaded: the installer's, or the one component asked for.
        WriteConfirmFile(installer, entry.downloader->GetChecksum(), entry.downloader->GetFileExtension(),
                         launchedDownloads[key].file);
    }
    installer.SetState(ProductState::InstallerAvailable);
    Raise(DownloadProgressEvent{key, 100.0, true, false});
    // The server information changed while the file downloaded.
    if (entry.server.permalink != installer.GetDownloadUrl())
        RefreshProduct(key);
    AdvanceDownloadQueue(key);
}

void UpdateManager::ConfirmComponentDownloads(const ProductKey& key, ProductInfo& entry)
{
    // The other queued products count a downloaded shared component as installed and do not download it again.
    std::vector<ProductInfo*> queued;
    for (const DownloadQueueEntry& waiting : downloadQueue)
    {
        auto other = products.find(ResolveAlias(waiting.key));
        if (other != products.end() && other->first != key && !IsWithInstallThread(other->second.installer))
            queued.push_back(&other->second);
    }
    const BackgroundDownloader& downloader = *entry.downloader;
    const std::vector<BackgroundDownloader::Data>& items = downloader.GetItems();
    auto resultOf = [](const std::vector<std::string>& results, std::size_t index)
    { return index < results.size() ? results[index] : std::string(); };
    for (InstallerComponent& component : entry.installer.GetComponents())
    {
        if (component.sharedComponent)
        {
            for (ProductInfo* other : queued)
            {
                if (other->downloader)
                    other->downloader->SkipItem(component.hash);
                other->installer.AddInstalledComponent(component.hash);
            }
        }
        if (component.state != ProductState::UpdateNeeded)
            continue;
        // Paired by destination: a skipped item has no results, and shifts the others.
        auto item = std::find_if(items.begin(), items.end(),
                                 [&component](const BackgroundDownloader::Data& candidate)
                                 { return candidate.destination == component.localPath; });
        if (item == items.end())
            continue;
        std::size_t index = static_cast<std::size_t>(item - items.begin());
        WriteConfirmFile(entry.installer, resultOf(downloader.GetChecksums(), index),
                         resultOf(downloader.GetFileExtensions(), index), item->destination);
        component.state = ProductState::InstallerAvailable;
    }
}

void UpdateManager::ReportStateChange(const ProductKey& key, int startState, int state)
{
    if (state == startState)
        return;
    Log(kCategory, LogLevel::Info, "State for product ", key.key, " (", key.type, ") switch from ",
        ProductStateText(startState), " to ", ProductStateText(state));
    Raise(ProductChangedEvent{key});
}

double UpdateManager::ReportedProgress(const ProductKey& key, const BackgroundDownloader& downloader)
{
    // The worker publishes the index and the progress one after the other, so a reading may mix two items; read
    // in this order it can only come out low, and what is reported never goes back within one launch.
    int index = downloader.GetCurrentIndex();
    double progress = downloader.GetProgress();
    const std::vector<BackgroundDownloader::Data>& items = downloader.GetItems();
    // Between two items the index moves on while the progress still reads the finished item's whole: the new
    // item counts from what it had on disk.
    if (index > 0 && progress >= 1.0 && static_cast<std::size_t>(index) < items.size())
        progress = StartFraction(items[static_cast<std::size_t>(index)]);
    double& reported = launchedDownloads[key].reportedProgress;
    reported = std::max(reported, DownloadFraction(progress, index, items, downloader.GetTotalExpected()));
    return reported;
}

void UpdateManager::HandToInstallThread(ProductInfo& entry, int handedState)
{
    Installer& installer = entry.installer;
    installer.SetState(handedState);
    bool queued = false;
    try
    {
        queued = QueueInstaller(&installer);
    }
    catch (const std::exception& error)
    {
        Log(kCategory, LogLevel::Error, "Could not hand the installer ", installer.GetInstallerPath(),
            " to the install thread: ", ExceptionText(error));
    }
    if (queued)
    {
        withInstallThread[&installer] = handedState;
        downloadActive = installActive = true;
    }
    else
    {
        // Back to what the files say, so that the install can be launched again.
        installer.UpdateState(entry.description.installedVersion, entry.server.version);
    }
}

bool UpdateManager::IsWithInstallThread(const Installer& installer) const
{
    return withInstallThread.count(&installer) != 0;
}

int UpdateManager::PassState(const Installer& installer) const
{
    auto handed = withInstallThread.find(&installer);
    return handed == withInstallThread.end() ? installer.GetState() : handed->second;
}

void UpdateManager::ProcessCompletedInstalls()
{
    InstallThread* thread = CSingleton<InstallThread>::GetInstance();
    while (thread->HasResult())
    {
        Installer* installer = thread->PopResult();
        if (!installer)
            return;
        withInstallThread.erase(installer);
        const ProductKey& key = installer->GetProductKey();
        auto found = products.find(key);
        if (found == products.end())
        {
            Log(kCategory, LogLevel::Error, " Could not find product information for ", key.key,
                " to process completed installer");
            return;
        }
        FinishInstall(found->second, installer->GetState());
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
    auto found = products.find(key);
    if (found == products.end())
    {
        Log(kCategory, LogLevel::Error, "Product '", key.key, "' disapeared after install.");
        Raise(InstallFinishedEvent{key, false, uninstall});
        return;
    }
    bool upToDate = found->second.installer.GetState() == ProductState::UpToDate;
    bool success = uninstall ? !upToDate : upToDate;
    Raise(InstallFinishedEvent{key, success, uninstall});
    Log(kCategory, LogLevel::Notice, "Install of product '", key.type, "/", key.key, "' ",
        success ? "succeeded" : "failed or was cancelled");
}
} // namespace Brivane::UpdateManager
