/*
 * Tests ExtractedTree, which writes an archive's folders, files and links under one root through
 * AddFolder, AddFile and AddLink, and puts the files in place only at Keep. AddFile writes the
 * contents at once, into temporary files whose names start with ".unzipping-"; the first test
 * finds them there before Keep runs. Keep then gives those files their names, replacing any files
 * already there, and checks the links. The tests check three things: a failure or a stop during
 * Keep puts back what was replaced, deep trees are walked with few open descriptors, and a folder
 * swapped or moved between two calls is refused.
 */
#include "updatemanager/src/installation/zip/ExtractedTree.h"

#include "platform/ConfinedFolder.h"
#include "tests/support/TempDir.h"
#include "tests/updatemanager/installation/FolderTree.h"
#include "updatemanager/src/installation/zip/ZipDirectory.h"
#include "updatemanager/src/installation/zip/ZipEntryData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;
namespace fs = std::filesystem;

// The stop callback for Keep that never asks for a stop.
bool NoStop()
{
    return false;
}

// Counts this process's open descriptors by listing /proc/self/fd. The listing holds one
// descriptor of its own while it runs, so that extra one cancels out when two counts are
// subtracted.
std::size_t OpenDescriptors()
{
    std::size_t open = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++open;
    return open;
}

// A failure while the files take their names, after some of them have replaced the files of a previous release,
// puts every replaced file back and leaves nothing of the new ones.
TEST(ExtractedTreeTest, KeepIsAllOrNothing)
{
    struct Row
    {
        const char* name;
        std::function<void(const fs::path& folder)> inject;
    };
    // Each row breaks the last file, "c", only after every entry is added, so a and b have already
    // replaced their old files when Keep reaches c.
    const Row rows[] = {
        {"the last file's temporary file is gone",
         [](const fs::path& folder)
         {
             for (const auto& entry : fs::directory_iterator(folder))
             {
                 // This is a starts-with test on the file name; of the temporary files, only the
                 // one that holds "new c" is removed.
                 if (entry.path().filename().string().rfind(".unzipping-", 0) == 0 &&
                     ReadWholeFile(entry.path().string()) == "new c")
                     fs::remove(entry.path());
             }
         }},
        {"a folder stands at the last file's name",
         [](const fs::path& folder)
         {
             fs::remove(folder / "c");
             fs::create_directories(folder / "c" / "inner");
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        for (const char* name : {"a", "b", "c"})
            dir.Write(std::string("out/release/") + name, std::string("old ") + name);
        {
            ExtractedTree tree(dir.File("out"));
            tree.AddFolder("made/", {"made"});
            // The writer runs inside AddFile, before the loop moves on, so capturing `name` by
            // reference is enough. "fresh" has no old file, so after the failure it must be
            // removed rather than restored.
            for (std::string name : {"a", "b", "fresh", "c"})
                tree.AddFile("release/" + name, {"release", name}, false,
                             [&](Brivane::Platform::NewFile& file)
                             { file.Write(("new " + name).data(), 4 + name.size()); });
            tree.AddLink("release/link", {"release", "link"}, "a");
            // The fault is injected after every entry has been added and before Keep, so only Keep
            // can meet it.
            row.inject(dir.Path() / "out" / "release");
            try
            {
                tree.Keep(NoStop);
                ADD_FAILURE() << "kept";
            }
            catch (const ZipRefusal& refusal)
            {
                EXPECT_EQ(refusal.Entry(), "release/c") << refusal.what();
            }
        }
        // What stands at release/c differs by row (the old file or the injected folder), so it is
        // left out of the comparison. The folder made/, the file fresh and the link must all be
        // gone.
        std::map<std::string, std::string> tree = TreeOf(dir.File("out"));
        tree.erase("release/c");
        tree.erase("release/c/");
        tree.erase("release/c/inner/");
        EXPECT_EQ(tree, (std::map<std::string, std::string>{
                            {"release/", ""}, {"release/a", "old a"}, {"release/b", "old b"}}));
    }
}

// The links of a large archive take long to check: a stop ends that too, and puts back what the files replaced.
TEST(ExtractedTreeTest, AStopWhileTheLinksAreCheckedPutsEverythingBack)
{
    TempDir dir;
    dir.Write("out/a", "old a");
    {
        ExtractedTree tree(dir.File("out"));
        tree.AddFile("a", {"a"}, false, [](Brivane::Platform::NewFile& file) { file.Write("new a", 5); });
        tree.AddFile("b", {"b"}, false, [](Brivane::Platform::NewFile& file) { file.Write("new b", 5); });
        tree.AddLink("first", {"first"}, "a");
        tree.AddLink("second", {"second"}, "b");
        // The stop callback answers no the first time it is asked and yes the second time.
        int asked = 0;
        EXPECT_THROW(tree.Keep([&] { return ++asked == 2; }), ExtractionStopped);
    }
    // b and both links are gone, and a holds its old content again.
    EXPECT_EQ(TreeOf(dir.File("out")), (std::map<std::string, std::string>{{"a", "old a"}}));
}

// Folders are reached from the last one used and only a few are held open, whatever the depth.
TEST(ExtractedTreeTest, DeepTreesAreWalkedBothWays)
{
    TempDir dir;
    ExtractedTree::Way deep;
    // 300 names that cycle from d0 to d6, so the same names repeat down the way.
    for (int depth = 0; depth < 300; ++depth)
        deep.push_back("d" + std::to_string(depth % 7));
    std::size_t openBefore = OpenDescriptors();
    std::size_t openMost = 0;
    {
        ExtractedTree tree(dir.File("out"));
        ExtractedTree::Way way = deep;
        // Trace of the loop: file 0 lies 300 folders deep. The way is then cut to 100 names, gets
        // branch0 and 100 more, so file 1 lies 201 deep. It is cut to 67 and grown the same way,
        // so file 2 lies 168 deep.
        for (int step = 0; step < 3; ++step)
        {
            // Down to the bottom, back up to near the top, down again in a branch of its own.
            way.push_back("file");
            tree.AddFile(std::to_string(step), way, false,
                         [&](Brivane::Platform::NewFile&) { openMost = std::max(openMost, OpenDescriptors()); });
            way.pop_back();
            way.resize(way.size() / 3);
            way.push_back("branch" + std::to_string(step));
            way.insert(way.end(), deep.begin(), deep.begin() + 100);
        }
        tree.Keep(NoStop);
    }
    std::string path = dir.File("out");
    for (const std::string& name : deep)
        path += "/" + name;
    EXPECT_TRUE(fs::exists(path + "/file"));
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir.File("out")))
    {
        if (entry.is_regular_file())
            ++files;
    }
    EXPECT_EQ(files, 3u);
    EXPECT_LT(openMost - openBefore, 50u) << "a few dozen folders are held open, not one for each of 300";
}

// A folder of the tree that is replaced or moved between two entries is not written into: the walk meets a folder
// that is not the one it made or opened.
TEST(ExtractedTreeTest, FoldersReplacedOrMovedMeanwhileAreNotWrittenInto)
{
    auto nothing = [](Brivane::Platform::NewFile&) {};
    {
        TempDir dir;
        ExtractedTree tree(dir.File("out"));
        tree.AddFile("a/x", {"a", "x"}, false, nothing);
        tree.AddFile("b/y", {"b", "y"}, false, nothing);
        fs::rename(dir.File("out/a"), dir.File("a-old"));
        fs::create_directories(dir.File("out/a"));
        // The swapped folder is not the one the tree made, so the entry is refused and nothing
        // lands in the new folder.
        EXPECT_THROW(tree.AddFile("a/z", {"a", "z"}, false, nothing), ZipRefusal);
        EXPECT_TRUE(fs::is_empty(dir.File("out/a")));
    }
    {
        TempDir dir;
        ExtractedTree tree(dir.File("out"));
        std::vector<std::string> way;
        for (int depth = 0; depth < 60; ++depth)
            way.push_back("d" + std::to_string(depth));
        way.push_back("file");
        tree.AddFile("deep", way, false, nothing);
        fs::path middle = dir.Path() / "out";
        // The part from d0 to d9 is moved away, taking the deep file's folder with it.
        for (int depth = 0; depth < 10; ++depth)
            middle /= "d" + std::to_string(depth);
        fs::rename(middle, dir.File("out/moved"));
        try
        {
            // The walk starts from the last folder used, which lies inside the moved part, and
            // climbs towards the root. So even an entry at the top meets the move.
            tree.AddFile("top", {"top"}, false, nothing);
            ADD_FAILURE() << "written";
        }
        catch (const ZipRefusal& refusal)
        {
            EXPECT_NE(std::string(refusal.what()).find("were moved while it was extracted"), std::string::npos)
                << refusal.what();
        }
        EXPECT_FALSE(fs::exists(dir.File("out/top")));
    }
}
} // namespace
