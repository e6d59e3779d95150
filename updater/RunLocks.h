#pragma once

#include "platform/FileLock.h"

#include <memory>
#include <string>
#include <vector>

namespace Brivane::Updater
{
/// The locks that keep runs of the updater apart, all in the user's lock folder (Platform::EnsureUserLockFolder),
/// whichever download folder a run finds: one per product, so that one run at a time updates a product, and one per
/// download file name, so that runs of two products whose downloads have the same name use that file one at a time.
/// A name too long for a lock file of its own name keeps as much of it as fits, followed by "-" and the MD5 of the
/// whole name. The lock files stay in the folder (empty); a lock ends with the object, or with the process however
/// it ends.
/// Belongs to one thread.
class RunLocks
{
public:
    using Outcome = Platform::FileLock::Outcome;

    explicit RunLocks(const std::string& folder) : folder(folder) {}

    /// The product's lock, the file "<sku>.product.lock". HeldElsewhere while another run updates the product;
    /// Failed with `problem` set when the lock file is refused or cannot be locked.
    Outcome TakeProduct(const std::string& sku, std::string& problem);

    /// The locks of the downloads at `paths` ("" are skipped), all of them or none: Taken once all are held;
    /// HeldElsewhere, with `problem` naming the download, while another run holds one; Failed with `problem` set
    /// when a lock file is refused or cannot be locked.
    Outcome TakeDownloads(const std::vector<std::string>& paths, std::string& problem);

    std::string ProductLockPath(const std::string& sku) const;
    /// The file "<name>.download.lock" for the download's file name, ASCII letters in lower case: names that
    /// differ only in case are one file where the file system ignores case.
    std::string DownloadLockPath(const std::string& download) const;

private:
    std::string folder;
    std::unique_ptr<Platform::FileLock> product;
    std::vector<std::unique_ptr<Platform::FileLock>> downloads;
};
} // namespace Brivane::Updater
