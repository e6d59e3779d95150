#pragma once

#include "updatemanager/src/network/BackgroundDownloader.h"
#include "updatemanager/src/records/ProductKey.h"

#include <map>
#include <string>

namespace Brivane::UpdateManager
{
/// What the update manager keeps of each product's download since its launch: the file of a single download, and
/// the highest fraction done it has reported, so that the progress it reports never goes back within one launch.
///
/// Used on the manager's thread only.
class LaunchedDownloads
{
public:
    /// A new launch of the product's download: of `file` alone, or ("") of a list.
    void Launched(const ProductKey& key, const std::string& file);

    /// The file of the product's single download since its launch; "" for a list or when none was launched.
    std::string FileOf(const ProductKey& key) const;

    /// The fraction of the download done, from the downloader's published numbers, never below what this launch
    /// reported before.
    double Progress(const ProductKey& key, const BackgroundDownloader& downloader);

private:
    struct Launch
    {
        std::string file;
        double reportedProgress = 0.0;
    };
    std::map<ProductKey, Launch> launches;
};
} // namespace Brivane::UpdateManager
