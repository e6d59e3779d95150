#include "updater/RunLocks.h"

#include <cctype>
#include <filesystem>
#include <map>

namespace Brivane::Updater
{
namespace
{
std::string LowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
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
    return folder + "/" + sku + ".product.lock";
}

std::string RunLocks::DownloadLockPath(const std::string& download) const
{
    return folder + "/" + LowerCase(std::filesystem::path(download).filename().string()) + ".download.lock";
}
} // namespace Brivane::Updater
