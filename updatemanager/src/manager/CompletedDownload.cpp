/*
 * Writes confirm files after a completed download. A single-file install writes one from the
 * downloader's checksum and extension. A component install pairs each component that still needs
 * its update with the downloaded item of the same destination, and marks it installer available
 * when its file is written.
 */
#include "updatemanager/src/manager/CompletedDownload.h"

#include "updatemanager/src/installation/ConfirmFile.h"
#include "updatemanager/src/records/ProductState.h"

#include <unordered_map>

namespace Brivane::UpdateManager
{
namespace
{
// A result list shorter than the items gives an empty string for the missing index instead of
// failing.
std::string ResultOf(const std::vector<std::string>& results, std::size_t index)
{
    return index < results.size() ? results[index] : std::string();
}

bool ConfirmComponents(ProductInfo& entry)
{
    bool confirmed = true;
    const BackgroundDownloader& downloader = *entry.downloader;
    const std::vector<BackgroundDownloader::Data>& items = downloader.GetItems();
    // Paired by destination (a skipped item has no results, and shifts the others), through an index so that the
    // pairing stays linear in the number of components.
    std::unordered_map<std::string, std::size_t> itemAt;
    // With duplicate destinations, emplace keeps the first item's index.
    for (std::size_t index = 0; index < items.size(); ++index)
        itemAt.emplace(items[index].destination, index);
    for (InstallerComponent& component : entry.installer.GetComponents())
    {
        // Only components still needing their update are confirmed; installed or already confirmed
        // ones are left as they are.
        if (component.state != ProductState::UpdateNeeded)
            continue;
        auto item = itemAt.find(component.localPath);
        if (item == itemAt.end())
            continue;
        std::size_t index = item->second;
        // A failure does not stop the loop: the other components are still confirmed, and only the
        // returned value becomes false.
        if (WriteConfirmFile(entry.installer, ResultOf(downloader.GetChecksums(), index),
                             ResultOf(downloader.GetFileExtensions(), index), component.localPath))
            component.state = ProductState::InstallerAvailable;
        else
            confirmed = false;
    }
    return confirmed;
}
} // namespace

bool ConfirmCompletedDownload(ProductInfo& entry, const std::string& file)
{
    if (entry.installer.UsesComponents())
        return ConfirmComponents(entry);
    return WriteConfirmFile(entry.installer, entry.downloader->GetChecksum(), entry.downloader->GetFileExtension(),
                            file);
}
} // namespace Brivane::UpdateManager
