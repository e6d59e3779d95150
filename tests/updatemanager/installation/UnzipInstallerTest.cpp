#include "updatemanager/src/installation/UnzipInstaller.h"

#include "basictools/StringTools.h"

#include "tests/support/LogRecorder.h"
#include "tests/support/TempDir.h"
#include "tests/updatemanager/installation/ZipBuilder.h"
#include "updatemanager/src/installation/Installer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <vector>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;
namespace fs = std::filesystem;

// Every file below the folder with its content ("name/" for a folder), relative names.
std::map<std::string, std::string> TreeOf(const fs::path& folder)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
    {
        std::string name = entry.path().lexically_relative(folder).string();
        if (entry.is_symlink())
            tree[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            tree[name + "/"] = "";
        else
            tree[name] = ReadWholeFile(entry.path().string());
    }
    return tree;
}

class UnzipInstallerTest : public testing::Test
{
protected:
    // The archive lies in "downloads"; the extraction goes to "out", beside the victim folder "outside".
    void SetUp() override
    {
        fs::create_directories(dir.Path() / "downloads");
        fs::create_directories(dir.Path() / "outside");
        installer.SetUnzipDestination(dir.File("out"));
    }

    std::string Archive(const ZipBuilder& zip)
    {
        std::string path = dir.File("downloads/Product.zip");
        zip.Write(path);
        return path;
    }

    bool LogHas(const std::string& text) const
    {
        for (const std::string& message : log.Messages())
        {
            if (message.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    // The last message, for the report of a failure: empty when an archive was extracted without a word.
    std::string LastMessage() const
    {
        std::vector<std::string> messages = log.Messages();
        return messages.empty() ? "" : messages.back();
    }

    LogRecorder log{"install debug\n"};
    TempDir dir;
    Installer installer;
};

TEST_F(UnzipInstallerTest, ExtractsTheTreeByteForByte)
{
    std::string binary("\0\x01\xff\r\n zip", 9);
    std::string archive = Archive(ZipBuilder()
                                      .Folder("Product.app/")
                                      .File("Product.app/Contents/Info.plist", "<plist/>")
                                      .File("Product.app/Contents/MacOS/Product", binary, 0100755)
                                      .File("README", "read me\n"));
    ASSERT_TRUE(UnzipInstaller(installer, archive));
    std::map<std::string, std::string> expected = {{"Product.app/", ""},
                                                   {"Product.app/Contents/", ""},
                                                   {"Product.app/Contents/Info.plist", "<plist/>"},
                                                   {"Product.app/Contents/MacOS/", ""},
                                                   {"Product.app/Contents/MacOS/Product", binary},
                                                   {"README", "read me\n"}};
    EXPECT_EQ(TreeOf(dir.File("out")), expected);
}

TEST_F(UnzipInstallerTest, WithoutDestinationTheArchiveFolderIsUsed)
{
    installer.SetUnzipDestination("");
    std::string archive = Archive(ZipBuilder().File("inside/file.txt", "content"));
    ASSERT_TRUE(UnzipInstaller(installer, archive));
    EXPECT_EQ(ReadWholeFile(dir.File("downloads/inside/file.txt")), "content");
}

TEST_F(UnzipInstallerTest, UnreadableOrEmptyArchivesFail)
{
    struct Row
    {
        const char* name;
        std::string content;
    };
    std::string random;
    for (int i = 0; i < 4096; ++i)
        random += static_cast<char>((i * 7919 + 13) & 0xff);
    for (const Row& row : {Row{"random bytes", random}, Row{"empty file", ""}, Row{"text", "not a zip at all\n"}})
    {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(UnzipInstaller(installer, dir.Write("downloads/Product.zip", row.content)));
    }
    EXPECT_FALSE(UnzipInstaller(installer, dir.File("downloads/missing.zip")));
    EXPECT_FALSE(UnzipInstaller(installer, Archive(ZipBuilder())));
    EXPECT_FALSE(fs::exists(dir.File("out")) && !fs::is_empty(dir.File("out")));
}

TEST_F(UnzipInstallerTest, ZipSixtyFourEndRecordThatCannotStandBeforeItsLocatorIsRefused)
{
    struct Row
    {
        const char* name;
        ZipBuilder zip;
    };
    // The first two archives are shorter than a locator and a ZIP64 end record together.
    std::vector<Row> rows = {
        {"far beyond a short archive", ZipBuilder().WithZip64Locator(std::numeric_limits<std::uint64_t>::max() - 255)},
        {"over the locator of a short archive", ZipBuilder().WithZip64Locator(0)},
        {"beyond the archive", ZipBuilder().File("a", "x").WithZip64Locator(std::uint64_t{1} << 40)},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::string archive = Archive(row.zip);
        EXPECT_FALSE(UnzipInstaller(installer, archive));
        EXPECT_TRUE(LogHas("Refused " + archive + ": its ZIP64 end record lies outside the archive")) << LastMessage();
        EXPECT_FALSE(fs::exists(dir.File("out")));
    }
}

TEST_F(UnzipInstallerTest, EntryWithABadCrcFailsTheArchiveAndIsRemoved)
{
    std::string archive = Archive(ZipBuilder().File("good.txt", "good").File("bad.txt", "bad").WithBadCrc());
    EXPECT_FALSE(UnzipInstaller(installer, archive));
    EXPECT_FALSE(fs::exists(dir.File("out/bad.txt")));
    EXPECT_TRUE(LogHas("Failed to extract \"bad.txt\" of " + archive));
    EXPECT_FALSE(fs::exists(dir.File("out"))) << "the destination made for the archive is removed again";
}

TEST_F(UnzipInstallerTest, EntriesThatCouldWriteOutsideAreRefusedBeforeAnythingIsWritten)
{
    fs::create_directories(dir.File("out"));
    fs::create_directory_symlink(dir.File("outside"), dir.File("out/linked"));
    struct Row
    {
        const char* name;
        ZipBuilder zip;
        const char* reason;
    };
    // Each archive starts with a harmless file, which must not be extracted either.
    auto zip = [] { return ZipBuilder().File("first.txt", "first"); };
    std::vector<Row> rows = {
        {"parent step", zip().File("../outside/evil", "x"), "holds \"..\""},
        {"inner parent step", zip().File("a/../../outside/evil", "x"), "holds \"..\""},
        {"backslash parent step", zip().File("..\\outside\\evil", "x"), "holds \"..\""},
        {"parent folder", zip().Folder("../outside/made/"), "holds \"..\""},
        {"absolute", zip().File(dir.File("outside/evil"), "x"), "it is absolute"},
        {"link entry", zip().Link("link", dir.File("outside")).File("link/evil", "x"), "it is a link"},
        {"through a link in place", zip().File("linked/evil", "x"), "leads through the link"},
        {"not in the directory", zip().File("listed", "x").File("hidden", "x").Unlisted(),
         "not in the archive's directory"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::string archive = Archive(row.zip);
        EXPECT_FALSE(UnzipInstaller(installer, archive));
        EXPECT_TRUE(LogHas(row.reason));
        EXPECT_TRUE(fs::is_empty(dir.File("outside")));
        EXPECT_EQ(TreeOf(dir.File("out")),
                  (std::map<std::string, std::string>{{"linked", "-> " + dir.File("outside")}}))
            << "nothing is extracted from a refused archive";
    }
}

TEST_F(UnzipInstallerTest, StoredDeflatedDescribedAndZip64EntriesExtractByteForByte)
{
    std::string binary = CompressibleBytes(300 * 1024);
    std::string text = CompressibleBytes(70 * 1024);
    auto zip = []
    {
        return ZipBuilder()
            .Folder("Product.app/")
            .File("Product.app/Contents/Info.plist", "<plist/>")
            .Deflated()
            .File("Product.app/Contents/MacOS/Product", CompressibleBytes(300 * 1024), 0100755)
            .Deflated()
            .WithDataDescriptor(true)
            .File("Product.app/Contents/Resources/stored.bin", CompressibleBytes(70 * 1024))
            .WithDataDescriptor(false)
            .File("Product.app/Contents/Resources/large.txt", CompressibleBytes(70 * 1024))
            .Deflated()
            .WithDataDescriptor(false)
            .Zip64()
            .File("Product.app/Contents/Resources/zip64.txt", "sixty-four")
            .Zip64()
            .File("Product.app/Contents/Resources/empty", "")
            .Deflated()
            .File("Product.app/Contents/Resources/empty-stored", "")
            .File("README", "read me\n")
            .Deflated()
            .WithDataDescriptor(true);
    };
    std::map<std::string, std::string> expected = {{"Product.app/", ""},
                                                   {"Product.app/Contents/", ""},
                                                   {"Product.app/Contents/Info.plist", "<plist/>"},
                                                   {"Product.app/Contents/MacOS/", ""},
                                                   {"Product.app/Contents/MacOS/Product", binary},
                                                   {"Product.app/Contents/Resources/", ""},
                                                   {"Product.app/Contents/Resources/stored.bin", text},
                                                   {"Product.app/Contents/Resources/large.txt", text},
                                                   {"Product.app/Contents/Resources/zip64.txt", "sixty-four"},
                                                   {"Product.app/Contents/Resources/empty", ""},
                                                   {"Product.app/Contents/Resources/empty-stored", ""},
                                                   {"README", "read me\n"}};
    for (bool zip64End : {false, true})
    {
        SCOPED_TRACE(zip64End ? "ZIP64 end records" : "plain end record");
        fs::remove_all(dir.File("out"));
        ZipBuilder builder = zip();
        if (zip64End)
            builder.WithZip64End();
        ASSERT_TRUE(UnzipInstaller(installer, Archive(builder)));
        EXPECT_EQ(TreeOf(dir.File("out")), expected);
    }
}

TEST_F(UnzipInstallerTest, AGoodArchiveReplacesTheFilesAlreadyThere)
{
    fs::create_directories(dir.File("out/Product.app"));
    dir.Write("out/Product.app/README", "old");
    dir.Write("out/kept.txt", "kept");
    ASSERT_TRUE(UnzipInstaller(installer, Archive(ZipBuilder().File("Product.app/README", "new").Deflated())));
    EXPECT_EQ(TreeOf(dir.File("out")), (std::map<std::string, std::string>{
                                           {"Product.app/", ""}, {"Product.app/README", "new"}, {"kept.txt", "kept"}}));
}

// Archives that hide entries from the directory, disagree with it, or declare less or more than they hold.
// Each starts with a file that is already in the destination and a file in folders of its own: neither the
// new file nor the folders may stay, and the old file keeps its content.
TEST_F(UnzipInstallerTest, ArchivesThatDoNotHoldWhatTheirDirectoryListsAreRefusedAndLeaveNothing)
{
    fs::create_directories(dir.File("out"));
    fs::create_directory_symlink(dir.File("outside"), dir.File("out/linked"));
    dir.Write("out/README", "old");
    fs::create_directories(dir.File("out/sub"));
    fs::create_symlink(dir.File("outside/target"), dir.File("out/sub/file-link"));
    const std::map<std::string, std::string> before = TreeOf(dir.File("out"));
    struct Row
    {
        const char* name;
        ZipBuilder zip;
        std::string reason;
    };
    auto zip = [] { return ZipBuilder().File("README", "new").File("made/inner/first.txt", "first").Deflated(); };
    std::string stream = CompressibleBytes(20 * 1024);
    std::string hidden = ZipBuilder::LocalRecord("linked/hidden", "evil");
    std::string far = std::string(40 * 1024, '\0') + hidden;
    std::vector<Row> rows = {
        {"header after the deflate stream", zip().File("data", stream).Deflated().WithTrailingBytes(hidden),
         "bytes of its compressed data follow the end of its deflate stream"},
        {"header far after the deflate stream", zip().File("data", stream).Deflated().WithTrailingBytes(far),
         "bytes of its compressed data follow the end of its deflate stream"},
        {"header far after a described deflate stream",
         zip().File("data", "small").Deflated().WithTrailingBytes(far).WithDataDescriptor(),
         "bytes of its compressed data follow the end of its deflate stream"},
        {"header without a link after the stream",
         zip().File("data", stream).Deflated().WithTrailingBytes(far + ZipBuilder::LocalRecord("unlisted", "x")),
         "bytes of its compressed data follow the end of its deflate stream"},
        {"header in the data of an entry under a file",
         zip().File("a", "a file").File("a/b", std::string(40 * 1024, ' ') + hidden),
         "its way leads through the file entry \"a\""},
        {"file listed twice", zip().File("twice", "1").File("twice", "2"), "it is listed twice"},
        {"file where a folder is needed", zip().File("a/b", "x").File("a", "x"),
         "other entries need a folder at its name"},
        {"local name differs", zip().File("listed", "x").LocalName("linked/hidden"),
         "its local header names \"linked/hidden\" instead"},
        {"local size differs", zip().File("listed", "x").LocalSizeDiffers(),
         "its local header gives other sizes or another CRC than the directory"},
        {"described local size differs", zip().File("listed", "x").Deflated().WithDataDescriptor().LocalSizeDiffers(),
         "its local header gives other sizes or another CRC than the directory"},
        {"descriptor differs", zip().File("listed", "x").Deflated().WithDataDescriptor().DescriptorSizeDiffers(),
         "its data descriptor gives other sizes or another CRC than the directory"},
        {"unlisted local record", zip().File("hidden", "x").Unlisted().File("listed", "x"),
         "bytes before its local header are not in the archive's directory"},
        {"inflates past its declared size", zip().File("bomb", std::string(8 << 20, '\0')).Deflated().DeclaredSize(100),
         "it inflates past its declared size of 100 bytes"},
        {"shorter than its declared size", zip().File("short", "abc").Deflated().DeclaredSize(10),
         "it holds 3 bytes, not its declared 10"},
        {"declares more than the free space", zip().File("huge", "x").Deflated().DeclaredSize(std::uint64_t{1} << 60),
         "its entries declare 1152921504606846984 bytes, more than the "},
        {"file through a link in a subfolder", zip().File("sub/file-link", "x"), "its way leads through the link"},
        {"folder through a link", zip().Folder("linked/made/"), "its way leads through the link"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::string archive = Archive(row.zip);
        EXPECT_FALSE(UnzipInstaller(installer, archive));
        EXPECT_TRUE(LogHas(row.reason)) << LastMessage();
        EXPECT_TRUE(fs::is_empty(dir.File("outside")));
        EXPECT_EQ(TreeOf(dir.File("out")), before) << "nothing of a refused archive stays";
    }
}

TEST_F(UnzipInstallerTest, EntryNamesAreLoggedWithTheirControlCharactersEscaped)
{
    std::string name = "evil\x1b]0;title\x07\r\n| 0 | T1 | install | info | fake line/../x";
    EXPECT_FALSE(UnzipInstaller(installer, Archive(ZipBuilder().File(name, "x"))));
    bool found = false;
    for (const std::string& message : log.Messages())
    {
        EXPECT_EQ(message.find_first_of("\x1b\x07\r\n"), std::string::npos) << message;
        found = found || message.find("\"evil\\x1b]0;title\\x07\\x0d\\x0a| 0 | T1 | install | info | fake "
                                      "line/../x\"") != std::string::npos;
    }
    EXPECT_TRUE(found);
}

TEST_F(UnzipInstallerTest, NamesInTheFileSystemsErrorsAreLoggedEscapedToo)
{
    // Longer than a name may be, so that the file system refuses it and its error text names it.
    std::string tooLong = "evil\x1b]0;title\x07\r\n" + std::string(300, 'x');
    std::string escaped = "evil\\x1b]0;title\\x07\\x0d\\x0a" + std::string(300, 'x');
    struct Row
    {
        const char* name;
        std::string entry;
        std::string logged;
    };
    for (const Row& row : {Row{"file", tooLong, "cannot examine " + escaped},
                           Row{"folder", tooLong + "/file", "cannot open the folder " + escaped}})
    {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(UnzipInstaller(installer, Archive(ZipBuilder().File(row.entry, "x"))));
        EXPECT_TRUE(LogHas(row.logged)) << WithControlsEscaped(LastMessage());
    }
    for (const std::string& message : log.Messages())
        EXPECT_EQ(message.find_first_of("\x1b\x07\r\n"), std::string::npos) << WithControlsEscaped(message);
}

TEST_F(UnzipInstallerTest, DotsInsideNamesAreOrdinary)
{
    std::string archive = Archive(ZipBuilder().File("Product..app/a..b", "dots"));
    ASSERT_TRUE(UnzipInstaller(installer, archive));
    EXPECT_EQ(ReadWholeFile(dir.File("out/Product..app/a..b")), "dots");
}
} // namespace
