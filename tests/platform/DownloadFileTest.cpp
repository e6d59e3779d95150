/*
 * Tests for the file helpers used while downloading. They cover DownloadFile (writing at an
 * offset, truncating, private permissions, refusing links and folders others can write), the
 * folder checks IsPrivateFolder and EnsurePrivateFolder, ExclusiveTempFile, and
 * ReplaceFileContent. The fixture makes the temporary folder 0700 before each test, because the
 * helpers refuse a folder that others can write. One test turns that write permission back on to
 * check the refusal.
 */
#include "platform/DownloadFile.h"
#include "platform/AtomicFile.h"
#include "platform/ExclusiveTempFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace Brivane::Platform;
using Brivane::Testing::ReadWholeFile;
using Brivane::Testing::TempDir;
namespace fs = std::filesystem;

fs::perms PermissionsOf(const std::string& path)
{
    // Masking drops the file type and special bits, leaving only the nine permission bits to
    // compare.
    return fs::status(path).permissions() & fs::perms::mask;
}

class DownloadFileTest : public testing::Test
{
protected:
    void SetUp() override { fs::permissions(dir.Path(), fs::perms::owner_all); }

    TempDir dir;
};

TEST_F(DownloadFileTest, WritesAtAnOffsetWithoutTruncating)
{
    std::string path = dir.Write("file.bin", "0123456789");
    std::string error;
    auto file = DownloadFile::Open(path, error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->Seek(4));
    file->Stream() << "abc";
    // The position is 7: the seek to 4 plus the three characters written.
    EXPECT_EQ(file->Stream().tellp(), 7);
    EXPECT_TRUE(file->Close());
    // Only bytes 4 to 6 change, so opening does not truncate an existing file.
    EXPECT_EQ(ReadWholeFile(path), "0123abc789");
}

TEST_F(DownloadFileTest, NewFileIsPrivateAndTruncatesOnRequest)
{
    std::string path = dir.File("new.bin");
    std::string error;
    auto file = DownloadFile::Open(path, error);
    ASSERT_TRUE(file) << error;
    // 300000 bytes go out before the truncate, so it has to cut written data and not only data
    // still buffered.
    file->Stream() << std::string(300000, 'x');
    EXPECT_TRUE(file->Truncate(0));
    // The seek comes after the truncate so that "fresh" starts at offset 0; the expected content
    // is exactly "fresh".
    EXPECT_TRUE(file->Seek(0));
    file->Stream() << "fresh";
    EXPECT_TRUE(file->Close());
    EXPECT_EQ(ReadWholeFile(path), "fresh");
    EXPECT_EQ(PermissionsOf(path), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DownloadFileTest, RefusesALinkAndAForeignFolder)
{
    std::string target = dir.Write("target", "keep");
    fs::create_symlink(target, dir.File("link"));
    std::string error;
    EXPECT_FALSE(DownloadFile::Open(dir.File("link"), error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    // The link's target keeps its content, so the refused open wrote nothing through the link.
    EXPECT_EQ(ReadWholeFile(target), "keep");

    // Turning on others_write makes the folder unacceptable even for a name that does not exist
    // yet.
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::others_write);
    EXPECT_FALSE(DownloadFile::Open(dir.File("other"), error));
    EXPECT_NE(error.find("can be written by others"), std::string::npos) << error;

    fs::create_directory(dir.File("real"));
    fs::create_directory_symlink(dir.File("real"), dir.File("linked-folder"));
    fs::permissions(dir.Path(), fs::perms::owner_all);
    // A link standing in for a folder on the path is refused by name in the error text.
    EXPECT_FALSE(DownloadFile::Open(dir.File("linked-folder/file"), error));
    EXPECT_NE(error.find("linked-folder is a link, not a folder"), std::string::npos) << error;
}

TEST_F(DownloadFileTest, FolderOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder away";
    std::string folder = dir.File("foreign");
    fs::create_directory(folder);
    // Handing the folder to another user id needs root, hence the skip above.
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    std::string problem;
    EXPECT_FALSE(IsPrivateFolder(folder, problem));
    EXPECT_NE(problem.find("belongs to another user"), std::string::npos) << problem;
}

TEST_F(DownloadFileTest, PrivateFolderIsCreatedOnce)
{
    std::string folder = dir.File("Brivane");
    std::string problem;
    ASSERT_TRUE(EnsurePrivateFolder(folder, problem)) << problem;
    EXPECT_EQ(PermissionsOf(folder), fs::perms::owner_all);
    EXPECT_TRUE(EnsurePrivateFolder(folder, problem));
    // The parent folders are missing and are not created, so this call fails.
    EXPECT_FALSE(EnsurePrivateFolder(dir.File("no/such/parent"), problem));
}

TEST_F(DownloadFileTest, TemporaryFileIsExclusiveAndRemoved)
{
    std::string path;
    {
        ExclusiveTempFile file(dir.Path().string(), "ca-");
        path = file.Path();
        file.Write("data");
        // More lines than one system call takes.
        std::vector<std::string> lines(700, "line");
        lines.front().clear();
        file.WriteLines(lines);
        file.Close();
        std::string expected = "data\n";
        for (std::size_t line = 1; line < lines.size(); ++line)
            expected += "line\n";
        EXPECT_EQ(ReadWholeFile(path), expected);
        // The temporary file is created with mode 0600.
        EXPECT_EQ(PermissionsOf(path), fs::perms::owner_read | fs::perms::owner_write);
    }
    // The file is gone once the ExclusiveTempFile leaves scope.
    EXPECT_FALSE(fs::exists(path));
    // A missing folder makes the constructor throw instead of creating the folder.
    EXPECT_THROW(ExclusiveTempFile(dir.File("missing"), "x"), std::system_error);
}

TEST_F(DownloadFileTest, ContentIsReplacedInOneStep)
{
    std::string path = dir.Write("a.confirm", "old");
    std::string error;
    ASSERT_TRUE(ReplaceFileContent(path, "new", error)) << error;
    EXPECT_EQ(ReadWholeFile(path), "new");
    // The folder is missing, so the call returns false and explains why in error.
    EXPECT_FALSE(ReplaceFileContent(dir.File("missing/a.confirm"), "x", error));
    EXPECT_FALSE(error.empty());
}
} // namespace
