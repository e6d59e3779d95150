#pragma once

#include "updatemanager/src/network/BackgroundDownloader.h"

#include <cstdint>
#include <vector>

namespace Brivane::UpdateManager
{
/// The fraction of a download done, from a downloader's published numbers: its `progress` in single mode
/// (`currentIndex` -1); over a list, the expected sizes of the items before the current one plus the current
/// one's part of its own, over `totalExpected`. A list whose sizes are all unknown (total 0) counts every item
/// alike. Never below 0 or above 1.
double DownloadFraction(double progress, int currentIndex, const std::vector<BackgroundDownloader::Data>& items,
                        std::int64_t totalExpected);

/// The progress an item starts its transfer with: the part of it already on disk (0 when its size is unknown).
double StartFraction(const BackgroundDownloader::Data& item);
} // namespace Brivane::UpdateManager
