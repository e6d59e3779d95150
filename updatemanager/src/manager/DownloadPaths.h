#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

namespace Brivane::UpdateManager
{
/// Where the update manager's downloads go: one folder, this user's download folder at the download root, with each
/// file named after the last segment of its link. The download folder is the download root when it is this user's
/// own or does not exist yet (it is then made), else a folder of this user's own beside it (the root's name
/// followed by "-" and the user id).
///
/// Used on the manager's thread only.
class DownloadPaths
{
public:
    void SetRoot(const std::string& folder) { root = folder; }
    const std::string& GetRoot() const { return root; }

    /// The download folder joined with the URL's last segment (the text after its last "/"; a query stays in the
    /// name). "" with a log line when the name is empty, "." or "..", holds a control character, or when no
    /// download folder private to this user can be made; "" for an empty URL.
    std::string PathOf(const std::string& url) const;

    /// Picks the paths of downloads so that no two items (a product's installer, its components) share a file,
    /// their confirm files included: an item gets its link's path, or, where that one or its confirm file is another
    /// item's file or confirm file already, the same name with "-1", "-2", ... put before its extension. An item that
    /// has a path for the same link keeps it while no other item uses it, so a name once given stays. An item without
    /// one takes back the finished download of its checksum that lies under one of these names (the names went by
    /// the order in which items came, which another run may not repeat), and never a finished download of another
    /// checksum, which may be an item's that has not come yet. A name whose confirm file's name would be longer than
    /// a folder takes is numbered too, and a numbered name is cut short to leave room for its confirm file's. Names
    /// that differ only in the case of ASCII letters count as one, as on a file system that ignores case.
    class Allocation
    {
    public:
        /// `inUse`: the paths of the other items, which are not to be given again.
        Allocation(const DownloadPaths& paths, const std::set<std::string>& inUse);

        /// The path of an item's download from `url`, of the file whose MD5 is `checksum`; `current` is the path the
        /// item has now for that same link ("" for none). "" when the link gives no path (see PathOf).
        std::string Take(const std::string& url, const std::string& checksum, const std::string& current);

        /// Marks a path that an item keeps as it is (a download works with it) as used.
        void Keep(const std::string& path);

    private:
        bool IsUsed(const std::string& path) const;
        // The first of `base` and its numbered forms that no item uses and that holds no finished download of
        // another checksum, unless one of them holds the finished download of `checksum`.
        std::string Claim(const std::string& base, const std::string& checksum);

        const DownloadPaths& paths;
        std::optional<std::string> folder;           // the download folder, once examined ("" for none)
        std::set<std::string> used;                  // case-folded
        std::map<std::string, unsigned> lastNumbers; // by case-folded link path: the last number put in it
    };

private:
    // The URL's last segment when it may name a file; "" with a log line when not.
    std::string NameOf(const std::string& url) const;
    // This user's download folder, made when missing; "" with a log line when there can be none.
    std::string ReadyFolder() const;

    std::string root;
};

/// Makes the folder that holds `installerPath` when it is missing and its parent is a folder (one level, private to
/// this user); false, with a log line, when it cannot be examined or made.
bool PrepareDownloadFolder(const std::string& installerPath);
} // namespace Brivane::UpdateManager
