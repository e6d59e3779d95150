/*
 * Builds the list of items the background downloader fetches for a product. In a component
 * install, the list holds every offered component not yet installed or downloaded. Otherwise it
 * holds one item: the installer itself, or the component chosen by name or, without a name, by
 * kind. An empty list means nothing can start, and each way to it is logged.
 */
#include "updatemanager/src/manager/DownloadItems.h"

#include "basictools/Log.h"
#include "updatemanager/src/manager/PrintableText.h"
#include "updatemanager/src/network/UriText.h"
#include "updatemanager/src/records/ProductState.h"

#include <algorithm>
#include <unordered_map>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "update_manager";
using Items = std::vector<BackgroundDownloader::Data>;

Items ComponentItems(const ProductInfo& entry)
{
    // By link, the first offered with it: one look-up per component keeps a launch linear in their number.
    std::unordered_map<std::string, const ProductComponent*> offered;
    // emplace keeps the first component offered under a given link, so later duplicates are
    // ignored.
    for (const ProductComponent& component : entry.server.components)
        offered.emplace(component.permalink, &component);
    std::uint64_t remaining = entry.installer.GetDownloadedBytes();
    Items items;
    for (const InstallerComponent& component : entry.installer.GetComponents())
    {
        // Components whose link the server does not offer are skipped as well.
        auto found = offered.find(component.downloadUrl);
        // Installed, or downloaded already and vouched for by its confirm file.
        if (found == offered.end() || component.state == ProductState::UpToDate ||
            component.state == ProductState::InstallerAvailable)
            continue;
        const ProductComponent* server = found->second;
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

Items ChosenItem(const ProductInfo& entry, const std::string& componentKind, const std::string& componentName)
{
    const Installer& installer = entry.installer;
    // With neither a kind nor a name, the whole installer is fetched, resuming from its downloaded
    // bytes.
    if (componentKind.empty() && componentName.empty())
        return {BackgroundDownloader::Data(installer.GetDownloadUrl(), installer.GetInstallerPath(),
                                           installer.GetExpectedChecksum(), installer.GetExpectedSize(),
                                           installer.GetDownloadedBytes(), "")};
    // A name takes precedence: the kind is matched only when no name is given, and the first match
    // wins.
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
    // The installer's component is matched to the offered one by download address, the first match
    // wins.
    auto component =
        std::find_if(components.begin(), components.end(),
                     [&](const InstallerComponent& candidate) { return candidate.downloadUrl == server->permalink; });
    if (component == components.end())
    {
        Log(kCategory, LogLevel::Error, "Component ", wanted, " installer not found for product ",
            entry.description.name);
        return {};
    }
    // Unlike in a component install, the installer's whole downloaded byte count is the resume
    // point, and no hash is passed.
    return {BackgroundDownloader::Data(component->downloadUrl, component->localPath, server->checksum, server->size,
                                       installer.GetDownloadedBytes(), "")};
}
} // namespace

Items DownloadItems(const ProductInfo& entry, bool componentInstall, const std::string& componentKind,
                    const std::string& componentName)
{
    Items items = componentInstall ? ComponentItems(entry) : ChosenItem(entry, componentKind, componentName);
    for (const BackgroundDownloader::Data& item : items)
    {
        // Every item is checked, and one with no address or no destination discards the whole
        // list, so nothing starts.
        if (item.url.empty() || item.destination.empty())
        {
            Log(kCategory, LogLevel::Error, "Can't start downloading ", entry.description.name,
                ": no download address or no file for ", Printable(UrlForLog(item.url)));
            return {};
        }
    }
    return items;
}

} // namespace Brivane::UpdateManager
