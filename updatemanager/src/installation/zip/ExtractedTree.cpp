#include "updatemanager/src/installation/zip/ExtractedTree.h"

#include "basictools/StringTools.h"
#include "platform/ConfinedFolder.h"
#include "updatemanager/src/installation/zip/ZipDirectory.h"

#include <boost/filesystem.hpp>

#include <cerrno>
#include <system_error>

namespace Brivane::UpdateManager
{
namespace
{
namespace fs = boost::filesystem;

// Files wait under such names until the whole archive is extracted.
constexpr char kTemporaryPrefix[] = ".unzipping-";

std::string Joined(const std::vector<std::string>& way)
{
    std::string path;
    for (const std::string& name : way)
        path += (path.empty() ? "" : "/") + name;
    return path;
}
} // namespace

ExtractedTree::ExtractedTree(const std::string& destination) : destination(destination)
{
    try
    {
        for (fs::path missing = destination; !missing.empty() && !fs::exists(fs::symlink_status(missing));
             missing = missing.parent_path())
            madeParents.push_back(missing.string());
        for (auto folder = madeParents.rbegin(); folder != madeParents.rend(); ++folder)
            fs::create_directory(*folder);
        root = Platform::ConfinedFolder::Open(destination);
    }
    catch (...)
    {
        RemoveWhatWasMade();
        throw;
    }
}

ExtractedTree::~ExtractedTree()
{
    if (!kept)
        RemoveWhatWasMade();
}

std::unique_ptr<Platform::ConfinedFolder> ExtractedTree::OpenFolder(const std::string& entry, const Way& way,
                                                                    std::size_t depth, bool create)
{
    bool created = false;
    std::unique_ptr<Platform::ConfinedFolder> folder = root->OpenFolder(".", false, created);
    std::string path = destination;
    for (std::size_t step = 0; step < depth; ++step)
    {
        path += "/" + way[step];
        try
        {
            folder = folder->OpenFolder(way[step], create, created);
        }
        catch (const std::system_error& error)
        {
            if (error.code().value() == ELOOP)
                throw ZipRefusal(entry, "its way leads through the link " + QuotedForLog(path));
            if (error.code().value() == ENOTDIR)
                throw ZipRefusal(entry, "its way leads through " + QuotedForLog(path) + ", which is not a folder");
            throw;
        }
        if (created)
            madeFolders.emplace_back(way.begin(), way.begin() + static_cast<std::ptrdiff_t>(step) + 1);
    }
    return folder;
}

void ExtractedTree::AddFolder(const std::string& entry, const Way& way)
{
    OpenFolder(entry, way, way.size(), true);
}

void ExtractedTree::AddFile(const std::string& entry, const Way& way,
                            const std::function<void(Platform::NewFile&)>& write)
{
    std::unique_ptr<Platform::ConfinedFolder> folder = OpenFolder(entry, way, way.size() - 1, true);
    std::string place = QuotedForLog(destination + "/" + Joined(way));
    switch (folder->KindOf(way.back()))
    {
    case Platform::EntryKind::Link:
        throw ZipRefusal(entry, "its way leads through the link " + place);
    case Platform::EntryKind::Folder:
        throw ZipRefusal(entry, "a folder stands at " + place);
    case Platform::EntryKind::Other:
        throw ZipRefusal(entry, "something other than a file stands at " + place);
    case Platform::EntryKind::Missing:
    case Platform::EntryKind::File:
        break;
    }
    std::unique_ptr<Platform::NewFile> file = folder->CreateUniqueFile(kTemporaryPrefix);
    pendingFiles.push_back({entry, Way(way.begin(), way.end() - 1), file->Name(), way.back()});
    write(*file);
    file->Close();
}

void ExtractedTree::Keep()
{
    for (; namedFiles < pendingFiles.size(); ++namedFiles)
    {
        const PendingFile& pending = pendingFiles[namedFiles];
        OpenFolder(pending.entry, pending.folder, pending.folder.size(), false)
            ->Rename(pending.temporaryName, pending.name);
    }
    kept = true;
}

void ExtractedTree::RemoveWhatWasMade() noexcept
{
    for (std::size_t index = namedFiles; index < pendingFiles.size(); ++index)
    {
        const PendingFile& pending = pendingFiles[index];
        try
        {
            OpenFolder(pending.entry, pending.folder, pending.folder.size(), false)->RemoveFile(pending.temporaryName);
        }
        catch (const std::exception&)
        {
            // Gone already, or no longer reachable without a link: nothing of ours to remove there.
        }
    }
    for (auto way = madeFolders.rbegin(); way != madeFolders.rend(); ++way)
    {
        try
        {
            OpenFolder("", *way, way->size() - 1, false)->RemoveFolder(way->back());
        }
        catch (const std::exception&)
        {
            // As above.
        }
    }
    root.reset();
    for (const std::string& folder : madeParents)
    {
        boost::system::error_code ignored;
        fs::remove(folder, ignored);
    }
}
} // namespace Brivane::UpdateManager
