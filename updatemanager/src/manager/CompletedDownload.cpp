#include "updatemanager/src/manager/CompletedDownload.h"

#include "updatemanager/src/installation/ConfirmFile.h"
#include "updatemanager/src/records/ProductState.h"

#include <algorithm>

namespace Brivane::UpdateManager
{
namespace
{
std::string ResultOf(const std::vector<std::string>& results, std::size_t index)
{
    return index < results.size() ? results[index] : std::string();
}

bool ConfirmComponents(ProductInfo& entry)
{
    bool confirmed = true;
    const BackgroundDownloader& downloader = *entry.downloader;
    const std::vector<BackgroundDownloader::Data>& items = downloader.GetItems();
    for (InstallerComponent& component : entry.installer.GetComponents())
    {
        if (component.state != ProductState::UpdateNeeded)
            continue;
        // Paired by destination: a skipped item has no results, and shifts the others.
        auto item = std::find_if(items.begin(), items.end(),
                                 [&component](const BackgroundDownloader::Data& candidate)
                                 { return candidate.destination == component.localPath; });
        if (item == items.end())
            continue;
        std::size_t index = static_cast<std::size_t>(item - items.begin());
        if (WriteConfirmFile(entry.installer, ResultOf(downloader.GetChecksums(), index),
                             ResultOf(downloader.GetFileExtensions(), index), item->destination))
            component.state = ProductState::InstallerAvailable;
        else
            confirmed = false;
    }
    return confirmed;
}
} // namespace

bool ConfirmCompletedDownload(ProductInfo& entry, const std::string& file)
{
    if (entry.installer.IsComponentInstall())
        return ConfirmComponents(entry);
    return WriteConfirmFile(entry.installer, entry.downloader->GetChecksum(), entry.downloader->GetFileExtension(),
                            file);
}

void ShareComponents(const ProductInfo& entry, const std::vector<ProductInfo*>& queued)
{
    for (const InstallerComponent& component : entry.installer.GetComponents())
    {
        if (!component.sharedComponent)
            continue;
        for (ProductInfo* other : queued)
        {
            if (other->downloader)
                other->downloader->SkipItem(component.hash);
            other->installer.AddInstalledComponent(component.hash);
        }
    }
}
} // namespace Brivane::UpdateManager
