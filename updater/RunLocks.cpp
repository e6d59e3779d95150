#include "updater/RunLocks.h"

#include "basictools/StringTools.h"
#include "updatemanager/src/network/Md5Digest.h"

#include <climits>
#include <filesystem>
#include <map>

namespace Brivane::Updater
{
namespace
{
// `name` followed by `suffix`, or, where that is longer than a file name may be, as much of `name` as fits with the
// digest of the whole name: a SKU or a download of any length has a lock file, and one of its own.
std::string LockFileName(const std::string& name, const std::string& suffix)
{
    if (name.size() + suffix.size() <= NAME_MAX)
        return name + suffix;
    UpdateManager::Md5Digest digest;
    digest.Update(name.data(), name.size());
    const std::string tail = "-" + digest.HexDigest() + suffix;
    return name.substr(0, NAME_MAX - tail.size()) + tail;
}
} // namespace

RunLocks::Outcome RunLocks::TakeProduct(const std::string& sku, std::string& problem)
{
    return Platform::FileLock::TryTake(ProductLockPath(sku), product, problem);
}

RunLocks::Outcome RunLocks::TakeDownloads(const std::vector<std::string>& paths, std::string& problem)
{
    // Taken in the order of their lock files, so that two runs that need the same ones ask for them alike.
    std::map<std::string, std::string> downloadByLock;
    for (const std::string& path : paths)
    {
        if (!path.empty())
            downloadByLock.emplace(DownloadLockPath(path), path);
    }
    downloads.clear();
    for (const auto& [lockPath, download] : downloadByLock)
    {
        std::unique_ptr<Platform::FileLock> lock;
        const Outcome outcome = Platform::FileLock::TryTake(lockPath, lock, problem);
        if (outcome != Outcome::Taken)
        {
            if (outcome == Outcome::HeldElsewhere)
                problem = download;
            downloads.clear();
            return outcome;
        }
        downloads.push_back(std::move(lock));
    }
    return Outcome::Taken;
}

std::string RunLocks::ProductLockPath(const std::string& sku) const
{
    return folder + "/" + LockFileName(sku, ".product.lock");
}

std::string RunLocks::DownloadLockPath(const std::string& download) const
{
    return folder + "/" +
           LockFileName(CaseFolded(std::filesystem::path(download).filename().string()), ".download.lock");
}
} // namespace Brivane::Updater
