#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Brivane::Platform
{
class ConfinedFolder;
class NewFile;
} // namespace Brivane::Platform

namespace Brivane::UpdateManager
{
/// The folders and files of one extraction into a destination folder, written so that nothing goes through a
/// link, and kept only as a whole.
///
/// Every way is walked from the destination down one name at a time without following a link (links that
/// were there before included), so no file is written outside the destination. Folders are made at once;
/// each file is written under a temporary name beside its place and takes its own name only in Keep, so that
/// a file already there is replaced only when the whole extraction succeeded. Without Keep the destructor
/// removes every temporary file, every folder made and the destination itself when it was made. Calls
/// that find a link, or something other than a folder, on the way throw ZipRefusal naming the entry; other
/// failures throw std::system_error. Belongs to one thread.
class ExtractedTree
{
public:
    /// Opens the destination, making it and its missing parents first.
    explicit ExtractedTree(const std::string& destination);
    ~ExtractedTree();
    ExtractedTree(const ExtractedTree&) = delete;
    ExtractedTree& operator=(const ExtractedTree&) = delete;

    /// The folder of the entry `entry` at `way` (its names below the destination, none empty, "." or "..").
    void AddFolder(const std::string& entry, const std::vector<std::string>& way);

    /// The file of the entry `entry` at `way`, whose content `write` puts into the file it is given.
    void AddFile(const std::string& entry, const std::vector<std::string>& way,
                 const std::function<void(Platform::NewFile&)>& write);

    /// Gives every file its own name; after Keep the tree stays.
    void Keep();

private:
    using Way = std::vector<std::string>;

    struct PendingFile
    {
        std::string entry;
        Way folder;
        std::string temporaryName;
        std::string name;
    };

    std::unique_ptr<Platform::ConfinedFolder> OpenFolder(const std::string& entry, const Way& way, std::size_t depth,
                                                         bool create);
    void RemoveWhatWasMade() noexcept;

    std::string destination;
    std::vector<std::string> madeParents; // the destination and its parents that were made, innermost first
    std::unique_ptr<Platform::ConfinedFolder> root;
    std::vector<Way> madeFolders; // in the order they were made
    std::vector<PendingFile> pendingFiles;
    std::size_t namedFiles = 0; // how many of pendingFiles Keep has named
    bool kept = false;
};
} // namespace Brivane::UpdateManager
