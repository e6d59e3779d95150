/*
 * Tests two helpers for installer files. MakeUniquePath returns the path unchanged when nothing
 * occupies it, and otherwise appends the lowest free numeric suffix. FindFileWithExtension returns
 * the first regular file directly inside a folder whose extension matches exactly. It logs each
 * candidate it accepts or rejects, and it logs an error when the folder cannot be looked up.
 */
#include "updatemanager/src/installation/InstallerFiles.h"

#include "tests/support/LogRecorder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;
namespace fs = std::filesystem;

TEST(MakeUniquePathTest, FirstFreeNumber)
{
    TempDir dir;
    std::string base = dir.File("updatemanager");
    EXPECT_EQ(MakeUniquePath(base), base);
    fs::create_directory(base);
    EXPECT_EQ(MakeUniquePath(base), base + "-1");
    // A regular file on the -1 name counts as taken just as a folder does, so the search moves
    // past it.
    dir.Write("updatemanager-1", "a file takes the name too");
    fs::create_directory(base + "-2");
    // With -1 and -2 both taken, the first free number is 3.
    EXPECT_EQ(MakeUniquePath(base), base + "-3");
}

class FindFileWithExtensionTest : public testing::Test
{
protected:
    LogRecorder log{"install debug\nupdate_manager debug\n"};
    TempDir dir;
};

TEST_F(FindFileWithExtensionTest, OnlyRegularFilesAtTheTopWithTheExactExtension)
{
    fs::create_directories(dir.File("Folder.pkg"));
    dir.Write("Sub/Inner.pkg", "deeper");
    dir.Write("Upper.PKG", "case differs");
    dir.Write("pkg", "no dot");
    dir.Write("Readme.txt", "other");
    // A folder named Folder.pkg, a file one level down, an upper-case extension and a bare name
    // without a dot all fail the match, so the result is empty.
    EXPECT_EQ(FindFileWithExtension(dir.Path().string(), "pkg"), "");
    EXPECT_TRUE(log.Has("install", 0, dir.File("Readme.txt") + " does not have  the extension pkg"));

    std::string package = dir.Write("Product.pkg", "package");
    EXPECT_EQ(FindFileWithExtension(dir.Path().string(), "pkg"), package);
    EXPECT_TRUE(log.Has("install", 0, package + " has  the extension pkg"));
}

TEST_F(FindFileWithExtensionTest, MissingFolderGivesNothing)
{
    // A folder that does not exist gives an empty result and logs nothing, unlike the unreadable
    // folder in the next test.
    EXPECT_EQ(FindFileWithExtension(dir.File("missing"), "pkg"), "");
    EXPECT_TRUE(log.Messages().empty());
}

TEST_F(FindFileWithExtensionTest, FolderThatCannotBeReadIsLogged)
{
    // A name longer than the file system allows cannot even be looked up.
    std::string folder = dir.File(std::string(300, 'n'));
    EXPECT_EQ(FindFileWithExtension(folder, "pkg"), "");
    ASSERT_FALSE(log.Messages().empty());
    EXPECT_EQ(log.Messages().back().rfind(
                  "Error when trying to find file with extension pkg in directory \"" + folder + "\" : ", 0),
              0u);
}
} // namespace
