/*
 * Tests for ConfinedFolder, which opens, creates, renames and removes entries by their names
 * inside one opened folder without following links. The fixture makes a root with a subfolder, a
 * link to a folder outside it, a link to a missing file outside it and a plain file. The tests
 * then check that kinds are reported for the names themselves and that no folder is opened or made
 * through a link or a file. They also check that renames and removals act on the link and not on
 * its target.
 */
#include "platform/ConfinedFolder.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace
{
using namespace Brivane::Platform;
using namespace Brivane::Testing;
namespace fs = std::filesystem;

class ConfinedFolderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(dir.File("root/sub"));
        fs::create_directories(dir.File("outside"));
        fs::create_directory_symlink(dir.File("outside"), dir.File("root/link"));
        // The target of this link does not exist, so a rename that followed it would create
        // outside/target.
        fs::create_symlink(dir.File("outside/target"), dir.File("root/file-link"));
        dir.Write("root/file", "file");
        root = ConfinedFolder::Open(dir.File("root"));
    }

    TempDir dir;
    std::unique_ptr<ConfinedFolder> root;
};

TEST_F(ConfinedFolderTest, KindsAreThoseOfTheNamesThemselves)
{
    EXPECT_EQ(root->KindOf("sub"), EntryKind::Folder);
    EXPECT_EQ(root->KindOf("link"), EntryKind::Link);
    EXPECT_EQ(root->KindOf("file-link"), EntryKind::Link);
    EXPECT_EQ(root->KindOf("file"), EntryKind::File);
    EXPECT_EQ(root->KindOf("missing"), EntryKind::Missing);
}

TEST_F(ConfinedFolderTest, NoFolderIsOpenedOrMadeThroughALinkOrAFile)
{
    struct Row
    {
        const char* name;
        int error;
    };
    // Opening through a link fails with ELOOP and through a plain file with ENOTDIR; the exact
    // errno is what the test checks.
    for (const Row& row : {Row{"link", ELOOP}, Row{"file", ENOTDIR}})
    {
        SCOPED_TRACE(row.name);
        bool created = true;
        try
        {
            root->OpenFolder(row.name, true, created);
            ADD_FAILURE() << "opened";
        }
        catch (const std::system_error& error)
        {
            EXPECT_EQ(error.code().value(), row.error);
        }
        // Even when the open fails, created is reset to false, which is why it starts out as true.
        EXPECT_FALSE(created);
    }
    EXPECT_TRUE(fs::is_empty(dir.File("outside")));

    bool created = false;
    // Creation chains through the returned folder; created ends up true from making "inner".
    root->OpenFolder("made", true, created)->OpenFolder("inner", true, created);
    EXPECT_TRUE(created);
    EXPECT_TRUE(fs::is_directory(dir.File("root/made/inner")));
    root->OpenFolder("made", true, created);
    EXPECT_FALSE(created) << "a folder that is there is only opened";
    // With creation turned off, a missing name throws instead of being made.
    EXPECT_THROW(root->OpenFolder("missing", false, created), std::system_error);
}

TEST_F(ConfinedFolderTest, ANewFileTakesAFreshNameAndARenameReplacesALinkItself)
{
    std::unique_ptr<NewFile> file = root->CreateUniqueFile(".new-");
    EXPECT_EQ(file->Name().rfind(".new-", 0), 0u);
    // 11 characters: the 5 of ".new-" plus 6 chosen by CreateUniqueFile.
    EXPECT_EQ(file->Name().size(), 11u);
    file->Write("content", 7);
    file->Close();
    // The first file still exists after Close, so the second one must get a different name.
    EXPECT_NE(root->CreateUniqueFile(".new-")->Name(), file->Name());

    // Rename replaces the entry "file-link" itself, so nothing is written at the missing target
    // outside.
    root->Rename(file->Name(), "file-link");
    EXPECT_FALSE(fs::exists(dir.File("outside/target")));
    EXPECT_FALSE(fs::is_symlink(dir.File("root/file-link")));
    EXPECT_EQ(ReadWholeFile(dir.File("root/file-link")), "content");
}

TEST_F(ConfinedFolderTest, RemovingTakesTheNameItselfAndOnlyAnEmptyFolder)
{
    root->RemoveFile("link");
    EXPECT_TRUE(fs::exists(dir.File("outside")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.File("root/link"))));
    dir.Write("root/sub/inner", "x");
    // A folder that is not empty gives false instead of throwing.
    EXPECT_FALSE(root->RemoveFolder("sub"));
    fs::remove(dir.File("root/sub/inner"));
    EXPECT_TRUE(root->RemoveFolder("sub"));
    EXPECT_FALSE(fs::exists(dir.File("root/sub")));
}

TEST_F(ConfinedFolderTest, TheSpaceOfAPathNotMadeYetIsThatOfItsFileSystem)
{
    // Neither path exists yet, and the test still expects a positive byte count; the second path
    // is relative.
    EXPECT_GT(AvailableBytesAt(dir.File("root/not/made/yet")), 0u);
    EXPECT_GT(AvailableBytesAt("not-made-relative"), 0u);
}
} // namespace
