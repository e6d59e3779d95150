#include "updatemanager/src/manager/UpdateManager.h"

#include "basictools/HeaderConstants.h"
#include "basictools/Log.h"
#include "basictools/Timing.h"
#include "platform/DownloadFile.h"
#include "platform/SystemInfo.h"
#include "updatemanager/src/manager/InstalledComponentInfoFile.h"
#include "updatemanager/src/manager/ServerDescriptions.h"
#include "updatemanager/src/network/HttpRequest.h"
#include "updatemanager/src/records/ProductState.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>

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

// States in which a download or an install works with the record's download URL and path.
bool KeepsDownloadInfo(int state)
{
    switch (state)
    {
    case ProductState::DownloadInProgress:
    case ProductState::DownloadPaused:
    case ProductState::DownloadInterrupted:
    case ProductState::InstallerStart:
    case ProductState::InstallInProgress:
        return true;
    default:
        return false;
    }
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
    // Filled by the install pipeline, which brings the install thread's singleton.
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
    std::vector<ProductMap::value_type*> range;
    for (auto entry = first; entry != last; ++entry)
        range.push_back(&*entry);
    for (ProductMap::value_type* entry : range)
    {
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
    if (!Platform::EnsurePrivateFolder(downloadRoot, problem))
    {
        Log(kCategory, LogLevel::Error, "No download folder ", downloadRoot, ": ", problem);
        return {};
    }
    return (std::filesystem::path(downloadRoot) / name).string();
}

ProductInfo& UpdateManager::GetProductInfo(const ProductKey& key)
{
    return products.at(ResolveAlias(key));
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
} // namespace Brivane::UpdateManager
