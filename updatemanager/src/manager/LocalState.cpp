/*
 * Builds each product's install record from the server's publication and the files on disk, and
 * deletes downloads the record no longer uses. Compute initialises a record once through Init and
 * afterwards refreshes it through Update. Each path is taken from a DownloadPaths::Allocation that
 * is given the paths of every other product's record (PathsOfOthers), so a product is never handed
 * a file another product holds. TakeServerDownload and ReadComponents move the record to the
 * server's link and checksum and delete, with their confirm files, the files of earlier
 * publications. States are then written through the ProductStates given at construction.
 */
#include "updatemanager/src/manager/LocalState.h"

#include "basictools/Log.h"
#include "basictools/StringTools.h"
#include "updatemanager/src/manager/InstalledComponentInfoFile.h"
#include "updatemanager/src/network/UriText.h"
#include "updatemanager/src/records/ProductState.h"

#include <filesystem>
#include <map>
#include <system_error>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "update_manager";

// Compares element by element as std::filesystem::path rather than as text; nothing is looked up
// on disk, so a link or ".." still makes two paths differ.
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
    // Any state not listed, Unknown and every completed or error state among them, lets Update
    // move the record to the server's download.
    default:
        return false;
    }
}

// Whether the record's single installer is the one the server publishes now.
bool IsInstallerPublished(const ProductInfo& entry)
{
    // Only the single installer is compared here; HasServerPublication also checks the components.
    const Installer& installer = entry.installer;
    const ServerProductInfo& server = entry.server;
    return installer.GetDownloadUrl() == server.permalink && installer.GetExpectedChecksum() == server.checksum &&
           installer.GetExpectedSize() == server.size;
}

// Deletes a downloaded file and then its confirm file (a missing one is no error); false, logged, when one of them
// cannot be deleted.
bool DeleteWithConfirmFile(const std::string& path)
{
    // The file goes first: when it cannot be deleted the loop stops and its confirm file stays.
    // std::filesystem::remove sets no error for a path that does not exist.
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
} // namespace

LocalState::LocalState(const ProductRegistry& registry, DownloadPaths& paths, const ProductStates& states)
    : registry(registry), paths(paths), states(states)
{
}

// A record whose installer is already valid is only refreshed; any other gets built from the
// server data, and the true result tells the caller it was new.
bool LocalState::Compute(ProductInfo& entry, bool defaultSilent)
{
    if (entry.installer.IsValid())
    {
        Update(entry);
        return false;
    }
    Init(entry, defaultSilent);
    return true;
}

void LocalState::Update(ProductInfo& entry)
{
    Installer& installer = entry.installer;
    // During a download or an install the record keeps its link, path and components, so only the
    // state and the uninstaller below are refreshed.
    if (!KeepsDownloadInfo(installer.GetState()))
    {
        // One allocation serves both the installer and the components, so they cannot be given the
        // same file.
        DownloadPaths::Allocation allocation(paths, PathsOfOthers(entry));
        TakeServerDownload(entry, allocation);
        ReadComponents(entry, allocation);
    }
    states.Recompute(entry);
    std::string uninstaller = entry.description.GetSelectedUninstaller();
    if (!IsSamePath(uninstaller, installer.GetUninstallerPath()))
        installer.SetUninstallerPath(uninstaller);
}

bool LocalState::TakeServerPublication(ProductInfo& entry)
{
    // Nothing changes when the link, checksum and size already match, whatever state the record is
    // in.
    if (IsInstallerPublished(entry))
        return false;
    DownloadPaths::Allocation allocation(paths, PathsOfOthers(entry));
    // Marking the components' files as kept stops the installer's new path from landing on one of
    // them.
    for (const InstallerComponent& component : entry.installer.GetComponents())
        allocation.Keep(component.localPath);
    return TakeServerDownload(entry, allocation);
}

bool LocalState::HasServerPublication(const ProductInfo& entry)
{
    const Installer& installer = entry.installer;
    const ServerProductInfo& server = entry.server;
    // A different component count fails at once; after that, each recorded component must find its
    // link among the server's with the same checksum. When the server lists a link twice, emplace
    // keeps the first checksum.
    if (!IsInstallerPublished(entry) || installer.GetComponents().size() != server.components.size())
        return false;
    std::map<std::string, std::string> checksumByLink;
    for (const ProductComponent& component : server.components)
        checksumByLink.emplace(component.permalink, component.checksum);
    for (const InstallerComponent& component : installer.GetComponents())
    {
        auto published = checksumByLink.find(component.downloadUrl);
        if (published == checksumByLink.end() || published->second != component.checksum)
            return false;
    }
    return true;
}

bool LocalState::TakeServerDownload(ProductInfo& entry, DownloadPaths::Allocation& allocation)
{
    Installer& installer = entry.installer;
    const ServerProductInfo& server = entry.server;
    bool sameLink = installer.GetDownloadUrl() == server.permalink;
    std::string earlierPath = installer.GetInstallerPath();
    // The earlier path is offered back only under the same link: a new link gets a path of its
    // own, while a changed checksum under the same link may keep the file's path.
    std::string path = allocation.Take(server.permalink, server.checksum, sameLink ? earlierPath : "");
    // Nothing is written when the publication matches and the allocation handed back the same
    // path.
    if (IsInstallerPublished(entry) && IsSamePath(earlierPath, path))
        return false;
    installer.SetDownloadInfo(server.permalink, server.checksum, path);
    installer.SetExpectedSize(server.size);
    // What was downloaded before is another file, or an earlier publication of this one: it is neither installed
    // nor resumed.
    if (!earlierPath.empty())
        DeleteWithConfirmFile(earlierPath);
    return true;
}

void LocalState::Init(ProductInfo& entry, bool defaultSilent)
{
    DownloadPaths::Allocation allocation(paths, PathsOfOthers(entry));
    // A new record has no earlier path to offer back.
    std::string path = allocation.Take(entry.server.permalink, entry.server.checksum, "");
    std::string uninstaller = entry.description.GetSelectedUninstaller();
    // Copied, since the record takes the key by move.
    ProductKey key = entry.description.key;
    // The state starts as Unknown; nothing here computes it from the disk.
    entry.installer.Init(std::move(key), entry.server.permalink, entry.server.checksum, path, uninstaller,
                         ProductState::Unknown, entry.description.installedVersion, entry.server.version);
    entry.installer.SetExpectedSize(entry.server.size);
    entry.installer.SetSilent(defaultSilent);
    ReadComponents(entry, allocation);
}

void LocalState::ReadInstalledComponentInfo(ProductInfo& entry)
{
    DownloadPaths::Allocation allocation(paths, PathsOfOthers(entry));
    // Kept so that no component is given the installer's file.
    allocation.Keep(entry.installer.GetInstallerPath());
    ReadComponents(entry, allocation);
    // The components read anew count what lies on disk again: a downloaded one keeps its download.
    states.RecomputeForLaunch(entry);
}

void LocalState::ReadComponents(ProductInfo& entry, DownloadPaths::Allocation& allocation)
{
    Installer& installer = entry.installer;
    // Each component keeps the file it had for its link; the files of components no longer offered go.
    std::map<std::string, InstallerComponent> earlierByLink;
    std::set<std::string> left;
    for (const InstallerComponent& component : installer.GetComponents())
    {
        // When a link appears twice, its first component is the one kept.
        earlierByLink.emplace(component.downloadUrl, component);
        // Every earlier file starts as left over, and each one taken again below is struck off.
        left.insert(component.localPath);
    }
    // The components are rebuilt in the server's order, each starting as Unknown.
    installer.ClearComponents();
    for (const ProductComponent& component : entry.server.components)
    {
        InstalledComponentInfoFile infoFile(entry.description.prefsPath, component.kind);
        auto earlier = earlierByLink.find(component.permalink);
        // Example: a component at link L lies in d/a with checksum X and is now published with Y.
        // Take is offered d/a. If it hands d/a back, the file is deleted below; if not, d/a stays
        // in `left` and goes at the end.
        std::string localPath = allocation.Take(component.permalink, component.checksum,
                                                earlier == earlierByLink.end() ? "" : earlier->second.localPath);
        left.erase(localPath);
        // What was downloaded for an earlier publication of the link is neither installed nor resumed.
        if (earlier != earlierByLink.end() && earlier->second.localPath == localPath &&
            earlier->second.checksum != component.checksum)
            DeleteWithConfirmFile(localPath);
        installer.AddComponent(component.permalink, component.checksum, localPath, infoFile.ReadInstalledHash(),
                               component.hash, ProductState::Unknown, infoFile.IsShared(), component.kind,
                               component.name, component.version);
    }
    // An empty path names no file, and the installer's own file is never removed here, even when a
    // component had it.
    left.erase("");
    left.erase(installer.GetInstallerPath());
    for (const std::string& path : left)
        DeleteWithConfirmFile(path);
}

std::set<std::string> LocalState::PathsOfOthers(const ProductInfo& entry) const
{
    std::set<std::string> inUse;
    for (const auto& [key, other] : registry.Products())
    {
        // Skipped by address, so `entry` must be the registry's own object; a copy would count its
        // own paths as another product's.
        if (&other == &entry)
            continue;
        inUse.insert(other.installer.GetInstallerPath());
        for (const InstallerComponent& component : other.installer.GetComponents())
            inUse.insert(component.localPath);
    }
    inUse.erase("");
    return inUse;
}

bool LocalState::DeleteDownloadedFiles(ProductInfo& entry)
{
    Installer& installer = entry.installer;
    for (const InstallerComponent& component : installer.GetComponents())
    {
        // A component that cannot be deleted is logged, but the result does not change.
        if (!component.localPath.empty())
            DeleteWithConfirmFile(component.localPath);
    }
    // An empty path names no file: its confirm file would be ".confirm" in the working folder.
    if (!installer.GetInstallerPath().empty() && !DeleteWithConfirmFile(installer.GetInstallerPath()))
        return false;
    // Reached only when the installer's file went; on failure the state is left as it was.
    states.FilesDeleted(entry);
    return true;
}

void LocalState::LogLocalData() const
{
    Log(kCategory, LogLevel::Debug, "  Local computed data:");
    for (const auto& [key, entry] : registry.Products())
    {
        // Only the link goes through UrlForLog; the other fields are logged as stored.
        Log(kCategory, LogLevel::Debug, "Data for ", entry.description.name, ":",
            "\n  URL:            ", UrlForLog(entry.server.permalink), "\n  SKU:            ", key.key,
            "\n  Type:           ", key.type, "\n  Local version:  ", entry.description.installedVersion,
            "\n  Latest Version: ", entry.server.version, "\n  Installer File: ", entry.installer.GetInstallerPath(),
            "\n  Status:         ", ProductStateText(entry.installer.GetState()));
    }
}
} // namespace Brivane::UpdateManager
