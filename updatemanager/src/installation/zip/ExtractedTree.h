#pragma once

#include "updatemanager/src/installation/zip/FolderWalk.h"
#include "updatemanager/src/installation/zip/ZipEntryData.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Brivane::Platform
{
class NewFile;
} // namespace Brivane::Platform

namespace Brivane::UpdateManager
{
/// The folders, files and links of one extraction into a destination folder, written so that nothing goes through
/// a link, and kept only as a whole.
///
/// Every folder is reached from the destination one name at a time without following a link (links that were there
/// before included), so nothing is written outside the destination; the folders are kept as a tree, each reached
/// from the last one used, so that the cost grows with the names' length and not with the square of their depth.
/// Folders are made at once, and so is a file where nothing stands. A file that replaces one, and every link, is
/// written under a temporary name in its folder and takes its own name only in Keep: every file first, then every
/// link, so that nothing of the archive is written through a link of the archive. Whatever stood at those names is
/// kept aside until the whole tree is in place and put back when Keep fails. Without a successful Keep the
/// destructor removes every file and temporary file written, every folder made (deepest first) and the destination
/// itself when it was made. Calls that find a link, or something other than a folder,
/// on the way, or a tree that was moved meanwhile, throw ZipRefusal naming the entry; Add calls throw
/// std::system_error for other failures. Belongs to one thread.
class ExtractedTree
{
public:
    using Way = std::vector<std::string>;

    /// Opens the destination, making it and its missing parents first.
    explicit ExtractedTree(const std::string& destination);
    ~ExtractedTree();
    ExtractedTree(const ExtractedTree&) = delete;
    ExtractedTree& operator=(const ExtractedTree&) = delete;

    /// The folder of the entry `entry` at `way` (its names below the destination, none empty, "." or "..").
    void AddFolder(const std::string& entry, const Way& way);

    /// The file of the entry `entry` at `way` (mode 0755 when `executable`, else 0644, less the umask), whose
    /// content `write` puts into the file it is given.
    void AddFile(const std::string& entry, const Way& way, bool executable,
                 const std::function<void(Platform::NewFile&)>& write);

    /// The link of the entry `entry` at `way` to the relative `target`.
    void AddLink(const std::string& entry, const Way& way, const std::string& target);

    /// Gives every file, then every link its own name, and checks that every link, resolved as the system resolves
    /// it, stays inside the destination; a link that leads to nothing yet may not hold "..". All or nothing: on
    /// failure every name has what it had before, and it throws ZipRefusal naming the entry, or ExtractionStopped
    /// when `stopRequested`, asked before each link is checked, says so. After Keep the tree stays.
    void Keep(const StopQuery& stopRequested);

private:
    // A file or link waiting under its temporary name.
    struct Item
    {
        std::string entry;
        std::string name;
        std::string temporary; // empty once it has its name
        std::string target;    // a link's
        std::string backup;    // what stood at its name, kept aside under this name; empty when nothing did
        bool link = false;
        bool placed = false;
    };

    // A folder that was made, or that was there and lies on the way of an entry.
    struct Folder
    {
        std::size_t parent;
        std::string name;
        Platform::FolderIdentity identity;
        bool made;
        std::map<std::string, std::size_t> children;
        std::vector<std::size_t> items;
    };

    using FolderVisit = std::function<void(std::size_t folder, Platform::ConfinedFolder& handle)>;

    // The folder at the first `depth` names of the way, reached from the walk's current one.
    Platform::ConfinedFolder& Reach(const std::string& entry, const Way& way, std::size_t depth);
    void Ascend(const std::string& entry);
    std::size_t Descend(const std::string& entry, std::size_t parent, const std::string& name, bool create);
    void AddItem(Item item);

    // Walks the whole tree, parents before children: `inside` in each folder, and `after` in the parent once a
    // child's folders are done. Tolerant walks skip what cannot be reached; others throw.
    void Visit(const FolderVisit& inside,
               const std::function<void(std::size_t child, Platform::ConfinedFolder& parent)>& after, bool tolerant);

    void Place(std::size_t folder, Platform::ConfinedFolder& handle, Item& item);
    // `entry` names the link being checked.
    void CheckLinks(const StopQuery& stopRequested, const std::string*& entry);
    void PutBackWhatWasReplaced() noexcept;
    void RemoveWhatWasMade() noexcept;

    std::string PathOf(std::size_t folder, const std::string& name) const;
    std::string PlaceOf(std::size_t folder, const std::string& name) const;

    std::string destination;
    std::vector<std::string> madeParents; // the destination and its parents that were made, innermost first
    std::unique_ptr<FolderWalk> walk;
    std::vector<std::size_t> walked; // the folders of the walk below the destination
    std::vector<Folder> folders;     // the destination first
    std::vector<Item> items;
    bool kept = false;
};
} // namespace Brivane::UpdateManager
