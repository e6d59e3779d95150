/*
 * Turns a downloader's published numbers into one fraction of the whole download, and gives the
 * fraction an item's transfer starts at from the bytes it already has on disk.
 */
#include "updatemanager/src/manager/DownloadProgress.h"

#include <algorithm>

namespace Brivane::UpdateManager
{
double DownloadFraction(double progress, int currentIndex, const std::vector<BackgroundDownloader::Data>& items,
                        std::int64_t totalExpected)
{
    double fraction = progress;
    if (currentIndex >= 0 && !items.empty())
    {
        // An index past the end is held to the last item, so a downloader that ran beyond its list
        // still reports that item.
        std::size_t current = std::min(static_cast<std::size_t>(currentIndex), items.size() - 1);
        if (totalExpected > 0)
        {
            double before = 0.0;
            for (std::size_t index = 0; index < current; ++index)
                before += static_cast<double>(items[index].expectedSize);
            // Example: sizes 100, 200 and 700, total 1000, index 1, progress 0.5: (200 * 0.5 +
            // 100) / 1000 = 0.2.
            fraction = (static_cast<double>(items[current].expectedSize) * progress + before) /
                       static_cast<double>(totalExpected);
        }
        else
        {
            // Example: four items, index 2, progress 0.5: (2 + 0.5) / 4 = 0.625.
            fraction = (static_cast<double>(current) + progress) / static_cast<double>(items.size());
        }
    }
    return std::clamp(fraction, 0.0, 1.0);
}

double StartFraction(const BackgroundDownloader::Data& item)
{
    if (item.expectedSize == 0)
        return 0.0;
    // More bytes on disk than expected still count as 1.
    return std::min(static_cast<double>(item.downloadedSize) / static_cast<double>(item.expectedSize), 1.0);
}
} // namespace Brivane::UpdateManager
