#include "updatemanager/src/manager/LaunchedDownloads.h"

#include "updatemanager/src/manager/DownloadProgress.h"

#include <algorithm>

namespace Brivane::UpdateManager
{
void LaunchedDownloads::Launched(const ProductKey& key, const std::string& file)
{
    launches[key] = Launch{file};
}

std::string LaunchedDownloads::FileOf(const ProductKey& key) const
{
    auto launch = launches.find(key);
    return launch == launches.end() ? std::string() : launch->second.file;
}

double LaunchedDownloads::Progress(const ProductKey& key, const BackgroundDownloader& downloader)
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
    double& reported = launches[key].reportedProgress;
    reported = std::max(reported, DownloadFraction(progress, index, items, downloader.GetTotalExpected()));
    return reported;
}
} // namespace Brivane::UpdateManager
