/*
 * Extracts archive entries into a destination without following any link on the way, by moving a
 * FolderWalk one name at a time. Folders are recorded in `folders` by index, with the destination
 * at index 0 and each child found through its parent's `children` map; files and links are
 * recorded in `items` and listed under their folder. Each Add call uses Reach to ascend to the
 * part of the way the walk shares with the previous entry, then descends from there. Keep renames
 * waiting items into place and sets aside whatever they replace, then checks every link. If Keep
 * fails, or never runs, the destructor takes everything back through tolerant walks of the tree.
 */
#include "updatemanager/src/installation/zip/ExtractedTree.h"

#include "basictools/Exception.h"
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

// Files and links wait under such names until the whole archive is extracted, and what they replace until the
// whole archive is in place.
constexpr char kTemporaryPrefix[] = ".unzipping-";
// This prefix begins with kTemporaryPrefix, so the check in AddItem also refuses entries named
// like a backup.
constexpr char kBackupPrefix[] = ".unzipping-old-";
// The index of the destination in `folders`. PathOf and Reach also use it as the parent at which a
// climb stops.
constexpr std::size_t kDestination = 0;

// Compares whole "/"-separated parts, so "a/../b" counts but "a..b" and "..." do not.
bool ClimbsUp(const std::string& target)
{
    for (const std::string& part : SplitString(target, "/"))
    {
        if (part == "..")
            return true;
    }
    return false;
}
} // namespace

ExtractedTree::ExtractedTree(const std::string& destination) : destination(destination)
{
    try
    {
        // Collects each missing path from the destination upwards, innermost first, and stops at
        // the first one that exists. symlink_status makes a dangling link count as existing, so it
        // is never made over. For example, with only "/a" present, "/a/b/c" yields ["/a/b/c",
        // "/a/b"].
        for (fs::path missing = destination; !missing.empty() && !fs::exists(fs::symlink_status(missing));
             missing = missing.parent_path())
            madeParents.push_back(missing.string());
        // Makes the collected folders outermost first. A failure throws, and the catch below
        // removes whatever was made.
        for (auto folder = madeParents.rbegin(); folder != madeParents.rend(); ++folder)
            fs::create_directory(*folder);
        walk = std::make_unique<FolderWalk>(Platform::ConfinedFolder::Open(destination));
        // The destination's own record has made set to false, so the tree walk never removes it.
        // Only madeParents removes it, and only when this constructor made it.
        folders.push_back({kDestination, "", walk->Root().Identity(), false, {}, {}});
    }
    catch (...)
    {
        // `walk` may still be null here. RemoveWhatWasMade then skips the tree and removes only
        // the made parents.
        RemoveWhatWasMade();
        throw;
    }
}

ExtractedTree::~ExtractedTree()
{
    // `kept` turns true only at the end of a successful Keep.
    if (!kept)
        RemoveWhatWasMade();
}

// Climbs parent indices up to the destination, collecting name pointers, then joins them outermost
// first. For example, a folder "b" under "a" with name "f" gives "a/b/f". At the destination the
// result is just `name`.
std::string ExtractedTree::PathOf(std::size_t folder, const std::string& name) const
{
    std::vector<const std::string*> names{&name};
    for (; folder != kDestination; folder = folders[folder].parent)
        names.push_back(&folders[folder].name);
    std::string path;
    for (auto part = names.rbegin(); part != names.rend(); ++part)
        path += (path.empty() ? "" : "/") + **part;
    return path;
}

std::string ExtractedTree::PlaceOf(std::size_t folder, const std::string& name) const
{
    return QuotedForLog(destination + "/" + PathOf(folder, name));
}

// FolderWalk::Up leaves the walk at its root both when it throws and when it returns false.
// `walked` is cleared in both cases so that it keeps matching the walk.
void ExtractedTree::Ascend(const std::string& entry)
{
    bool up = false;
    try
    {
        up = walk->Up();
    }
    catch (...)
    {
        walked.clear(); // the walk is back at the destination
        throw;
    }
    if (!up)
    {
        walked.clear();
        throw ZipRefusal(entry, "the folders of " + QuotedForLog(destination) + " were moved while it was extracted");
    }
    // The step is removed only once the walk has really gone up.
    walked.pop_back();
}

std::size_t ExtractedTree::Descend(const std::string& entry, std::size_t parent, const std::string& name, bool create)
{
    bool created = false;
    Platform::FolderIdentity identity;
    try
    {
        // On failure the walk stays where it was, and `walked` is left unchanged to match.
        identity = walk->Down(name, create, created);
    }
    catch (const std::system_error& error)
    {
        // ELOOP is reported as a link on the way, and ENOTDIR as something other than a folder.
        // Every other error passes through as std::system_error.
        if (error.code().value() == ELOOP)
            throw ZipRefusal(entry, "its way leads through the link " + PlaceOf(parent, name));
        if (error.code().value() == ENOTDIR)
            throw ZipRefusal(entry, "its way leads through " + PlaceOf(parent, name) + ", which is not a folder");
        throw;
    }
    // The index folders.size() is computed before the push_back below fills it. If the name was
    // reached before, emplace returns the existing index instead.
    auto [known, fresh] = folders[parent].children.emplace(name, folders.size());
    if (fresh)
    {
        folders.push_back({parent, name, identity, created, {}, {}});
    }
    else if (folders[known->second].identity != identity)
    {
        // The folder answering to a known name is no longer the one first reached. Its step is
        // pushed so that Ascend undoes the Down that just succeeded, leaving the walk and `walked`
        // in step before the refusal.
        walked.push_back(known->second);
        Ascend(entry);
        throw ZipRefusal(entry, "the folder " + PlaceOf(parent, name) + " was replaced while it was extracted");
    }
    walked.push_back(known->second);
    return known->second;
}

Platform::ConfinedFolder& ExtractedTree::Reach(const std::string& entry, const Way& way, std::size_t depth)
{
    // Counts the leading folders that the walk already stands in. For example, with walked = [a,
    // b, c] and a file at a/b/d/f (depth 3), common is 2: one Ascend leaves c, then one Descend
    // makes or enters d.
    std::size_t common = 0;
    while (common < walked.size() && common < depth && folders[walked[common]].name == way[common])
        ++common;
    while (walked.size() > common)
        Ascend(entry);
    for (std::size_t step = common; step < depth; ++step)
        Descend(entry, walked.empty() ? kDestination : walked.back(), way[step], true);
    return walk->Current();
}

void ExtractedTree::AddFolder(const std::string& entry, const Way& way)
{
    // A folder entry is only reached, so it creates no item. Its folders are recorded in `folders`
    // by Descend.
    Reach(entry, way, way.size());
}

void ExtractedTree::AddItem(Item item)
{
    // The folder that Reach left the walk in.
    std::size_t holder = walked.empty() ? kDestination : walked.back();
    // rfind with position 0 is a starts-with test. It keeps archive names from colliding with the
    // temporary and backup names of this extraction.
    if (item.name.rfind(kTemporaryPrefix, 0) == 0)
        throw ZipRefusal(item.entry, "its name at " + PlaceOf(holder, item.name) +
                                         " is one that the extraction gives its own files");
    // The index is listed under its folder so that tree walks find the item while standing in that
    // folder.
    folders[holder].items.push_back(items.size());
    items.push_back(std::move(item));
}

void ExtractedTree::AddFile(const std::string& entry, const Way& way, bool executable,
                            const std::function<void(Platform::NewFile&)>& write)
{
    Platform::ConfinedFolder& folder = Reach(entry, way, way.size() - 1);
    AddItem(Item{entry, way.back(), "", "", "", false, false});
    // The reference is taken only after AddItem, whose push_back may move `items`.
    Item& item = items.back();
    // A file where nothing stood replaces nothing: it is written in its place at once, and removed on failure.
    std::unique_ptr<Platform::NewFile> file = folder.CreateNewFile(item.name, executable);
    // A null result is taken to mean the name is in use. Setting `placed` right after creation
    // means that, if `write` throws later, PutBackWhatWasReplaced removes the half-written file.
    if (file)
        item.placed = true;
    else
        file = folder.CreateUniqueFile(kTemporaryPrefix, executable);
    // Only a file under a temporary name is renamed in Keep. The destructor removes it if Keep
    // never succeeds.
    if (!item.placed)
        item.temporary = file->Name();
    write(*file);
    file->Close();
}

void ExtractedTree::AddLink(const std::string& entry, const Way& way, const std::string& target)
{
    Platform::ConfinedFolder& folder = Reach(entry, way, way.size() - 1);
    AddItem(Item{entry, way.back(), "", target, "", true, false});
    // Every link starts under a temporary name, even where nothing stands, so no archive link has
    // its own name while files are still being placed.
    items.back().temporary = folder.CreateUniqueLink(kTemporaryPrefix, target);
}

void ExtractedTree::Visit(const FolderVisit& inside,
                          const std::function<void(std::size_t child, Platform::ConfinedFolder& parent)>& after,
                          bool tolerant)
{
    // Each visit starts from the destination, so the walk is first taken all the way up.
    while (!walked.empty())
        Ascend("");
    // Each folder with the next of its children to visit.
    std::vector<std::pair<std::size_t, std::map<std::string, std::size_t>::const_iterator>> pending{
        {kDestination, folders[kDestination].children.begin()}};
    // `inside` runs for the destination itself before any of its subfolders. `pending` works as a
    // depth-first stack.
    inside(kDestination, walk->Current());
    while (!pending.empty())
    {
        auto& [folder, next] = pending.back();
        // When a folder has no children left, it is popped and the walk goes up to its parent,
        // where `after` runs. This is how made folders are removed deepest first. At the
        // destination the loop ends without ascending.
        if (next == folders[folder].children.end())
        {
            pending.pop_back();
            if (pending.empty())
                break;
            Ascend("");
            if (after)
                after(folder, walk->Current());
            continue;
        }
        std::size_t child = next->second;
        // The iterator is advanced before emplace_back, which may reallocate `pending` and
        // invalidate `folder` and `next`. The loop fetches them again from back().
        ++next;
        try
        {
            Descend("", folder, folders[child].name, false);
        }
        catch (const std::exception&)
        {
            // In a tolerant walk, a child that cannot be entered is skipped together with its
            // whole subtree.
            if (!tolerant)
                throw;
            continue; // gone already, or no longer reachable without a link: nothing of ours to handle there
        }
        inside(child, walk->Current());
        pending.emplace_back(child, folders[child].children.begin());
    }
}

void ExtractedTree::Place(std::size_t folder, Platform::ConfinedFolder& handle, Item& item)
{
    // What stands at the name is examined now, at placing time, and not when the item was added.
    Platform::EntryKind standing = handle.KindOf(item.name);
    // A link standing where a link goes is only set aside. A link standing where a file goes is
    // refused, so that nothing is written through it.
    if (standing == Platform::EntryKind::Link && !item.link)
        throw ZipRefusal(item.entry, "its way leads through the link " + PlaceOf(folder, item.name));
    if (standing == Platform::EntryKind::Folder)
        throw ZipRefusal(item.entry, "a folder stands at " + PlaceOf(folder, item.name));
    if (standing == Platform::EntryKind::Other)
        throw ZipRefusal(item.entry, "something other than a file stands at " + PlaceOf(folder, item.name));
    if (standing != Platform::EntryKind::Missing)
    {
        // An empty file reserves a unique backup name, and the standing entry is renamed over it.
        // If that rename fails, the reservation is removed again.
        std::unique_ptr<Platform::NewFile> reserved = handle.CreateUniqueFile(kBackupPrefix);
        reserved->Close();
        try
        {
            handle.Rename(item.name, reserved->Name());
        }
        catch (...)
        {
            handle.RemoveFile(reserved->Name());
            throw;
        }
        // The backup is recorded only after the rename succeeded, so PutBackWhatWasReplaced
        // renames back only real backups.
        item.backup = reserved->Name();
    }
    handle.Rename(item.temporary, item.name);
    item.temporary.clear();
    item.placed = true;
}

void ExtractedTree::CheckLinks(const StopQuery& stopRequested, const std::string*& entry)
{
    // Folders are taken in index order, not by a walk. Resolve starts from the root with the path
    // relative to the destination, so the walk's position does not matter.
    for (std::size_t folder = 0; folder < folders.size(); ++folder)
    {
        for (std::size_t index : folders[folder].items)
        {
            const Item& item = items[index];
            if (!item.link)
                continue;
            // A stop is honoured between link checks, before any kept flag is set, so the catch in
            // Keep still puts everything back.
            if (stopRequested())
                throw ExtractionStopped();
            // Keep's catch uses this pointer to name the link whose Resolve threw.
            entry = &item.entry;
            switch (walk->Root().Resolve(PathOf(folder, item.name)))
            {
            case Platform::LinkResolution::Inside:
                break;
            case Platform::LinkResolution::Unresolved:
                // The system stopped at a name that is missing or no folder and left the rest unwalked: a ".."
                // there climbs from wherever that name leads once someone makes it. Which part is unwalked is not
                // known, so any ".." counts (the links on its way are checked for their own).
                if (ClimbsUp(item.target))
                    throw ZipRefusal(item.entry,
                                     "its link target " + QuotedForLog(item.target) +
                                         " leads to nothing yet and climbs with \"..\": it may lead out of " +
                                         QuotedForLog(destination) + " once the names on its way exist");
                break;
            case Platform::LinkResolution::Leaves:
                throw ZipRefusal(item.entry, "its link target " + QuotedForLog(item.target) + " leads out of " +
                                                 QuotedForLog(destination));
            case Platform::LinkResolution::TooDeep:
                throw ZipRefusal(item.entry,
                                 "its link target " + QuotedForLog(item.target) + " leads through too many links");
            }
        }
    }
}

void ExtractedTree::Keep(const StopQuery& stopRequested)
{
    const std::string* entry = nullptr;
    // Places every item of one kind (files, or links) that is not yet placed. Files written
    // directly in AddFile are skipped. `entry` follows the item being placed, so that a failure
    // can name it.
    auto place = [&](bool links)
    {
        Visit(
            [&](std::size_t folder, Platform::ConfinedFolder& handle)
            {
                for (std::size_t index : folders[folder].items)
                {
                    if (items[index].link != links || items[index].placed)
                        continue;
                    entry = &items[index].entry;
                    Place(folder, handle, items[index]);
                }
            },
            {}, false);
    };
    try
    {
        try
        {
            place(false);
            place(true);
            CheckLinks(stopRequested, entry);
        }
        catch (const ZipRefusal&)
        {
            // Refusals and stops pass through unchanged. Any other failure, such as a failed
            // rename, becomes a refusal naming the entry at hand, or no entry if none was reached
            // yet.
            throw;
        }
        catch (const ExtractionStopped&)
        {
            throw;
        }
        catch (const std::exception& error)
        {
            throw ZipRefusal(entry ? *entry : "",
                             "it cannot be put in place: " + WithControlsEscaped(ExceptionText(error)));
        }
    }
    catch (...)
    {
        // Every failure restores what stood before rethrowing. Because `kept` stays false, the
        // destructor then removes temporaries and made folders.
        PutBackWhatWasReplaced();
        throw;
    }
    // From here on the new tree stays. Removing the backups is tolerant, and its failures are
    // ignored.
    kept = true;
    Visit(
        [&](std::size_t folder, Platform::ConfinedFolder& handle)
        {
            for (std::size_t index : folders[folder].items)
            {
                if (items[index].backup.empty())
                    continue;
                try
                {
                    handle.RemoveFile(items[index].backup);
                }
                catch (const std::exception&)
                {
                    // The new tree is in place; what it replaced was removed by someone else already.
                }
            }
        },
        {}, true);
}

void ExtractedTree::PutBackWhatWasReplaced() noexcept
{
    try
    {
        Visit(
            [&](std::size_t folder, Platform::ConfinedFolder& handle)
            {
                for (std::size_t index : folders[folder].items)
                {
                    Item& item = items[index];
                    try
                    {
                        // A backup renamed back replaces the new item under that name. A placed
                        // item with no backup is removed. Clearing both fields makes a second
                        // call, from the destructor after a failed Keep, do nothing for this item.
                        if (!item.backup.empty())
                            handle.Rename(item.backup, item.name);
                        else if (item.placed)
                            handle.RemoveFile(item.name);
                    }
                    catch (const std::exception&)
                    {
                        // Changed by someone else meanwhile: theirs now.
                    }
                    item.backup.clear();
                    item.placed = false;
                }
            },
            {}, true);
    }
    catch (const std::exception&)
    {
        // The folders were moved: what lies in them is no longer ours to touch.
    }
}

void ExtractedTree::RemoveWhatWasMade() noexcept
{
    try
    {
        // `walk` is null only when the constructor failed before the destination was opened.
        if (walk)
        {
            // Names are put back first, then temporaries are removed inside each folder. Made
            // folders are removed by `after` once their subtree is done, which is deepest first.
            PutBackWhatWasReplaced();
            Visit(
                [&](std::size_t folder, Platform::ConfinedFolder& handle)
                {
                    for (std::size_t index : folders[folder].items)
                    {
                        try
                        {
                            if (!items[index].temporary.empty())
                                handle.RemoveFile(items[index].temporary);
                        }
                        catch (const std::exception&)
                        {
                            // Gone already.
                        }
                    }
                },
                [&](std::size_t child, Platform::ConfinedFolder& parent)
                {
                    try
                    {
                        if (folders[child].made)
                            parent.RemoveFolder(folders[child].name);
                    }
                    catch (const std::exception&)
                    {
                        // Gone already, or someone else's now.
                    }
                },
                true);
        }
    }
    catch (const std::exception&)
    {
        // The folders were moved: what lies in them is no longer ours to touch.
    }
    // Closing the handles comes before removing the made destination and its parents, innermost
    // first. fs::remove with an error_code never throws, and it removes a folder only when it is
    // empty, so a folder that still holds anything stays.
    walk.reset();
    for (const std::string& folder : madeParents)
    {
        boost::system::error_code ignored;
        fs::remove(folder, ignored);
    }
}
} // namespace Brivane::UpdateManager
