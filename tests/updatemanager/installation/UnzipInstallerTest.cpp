/*
 * Tests call UnzipInstaller with an Installer whose unzip destination the fixture sets. Each
 * archive is built by ZipBuilder and written to the same path in a temporary "downloads" folder.
 * Each test checks the boolean result and the messages captured by LogRecorder. It then compares
 * the destination with TreeOf, whose maps give folders as "name/" with "", files with their bytes
 * and links as "-> target". Refusal tests also require that the "outside" folder stays empty and
 * that the destination keeps exactly the tree it had before.
 */
#include "updatemanager/src/installation/UnzipInstaller.h"

#include "basictools/StringTools.h"

#include "tests/support/LogRecorder.h"
#include "tests/support/TempDir.h"
#include "tests/updatemanager/installation/FolderTree.h"
#include "tests/updatemanager/installation/ZipBuilder.h"
#include "updatemanager/src/installation/InstallStop.h"
#include "updatemanager/src/installation/Installer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

// The log is declared first, so it is constructed before dir and installer and is destroyed after
// them, and it records everything the installer logs.
class UnzipInstallerTest : public testing::Test
{
protected:
    // The archive lies in "downloads"; the extraction goes to "out", beside the victim folder "outside".
    void SetUp() override
    {
        fs::create_directories(dir.Path() / "downloads");
        fs::create_directories(dir.Path() / "outside");
        // Only the path is given; "out" itself is not created, so tests can check that a refused
        // archive never brings it into being.
        installer.SetUnzipDestination(dir.File("out"));
    }

    // Every call writes to the same path, so inside a loop each row's archive replaces the
    // previous one and the returned path stays the same.
    std::string Archive(const ZipBuilder& zip)
    {
        std::string path = dir.File("downloads/Product.zip");
        zip.Write(path);
        return path;
    }

    // Searches every message recorded since the fixture began, by substring, so a reason needs to
    // match only part of a log line.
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

    // name labels the SCOPED_TRACE, and reason is a substring the log must contain after the
    // archive is refused.
    struct RefusedArchive
    {
        const char* name;
        ZipBuilder zip;
        std::string reason;
    };

    // Each archive is refused for its reason, and the destination is as it was before.
    void ExpectEachRefused(const std::vector<RefusedArchive>& archives,
                           const std::map<std::string, std::string>& before)
    {
        // Because every refused archive must leave "out" as it was, the single before map stays
        // valid for every row in turn.
        for (const RefusedArchive& refused : archives)
        {
            SCOPED_TRACE(refused.name);
            std::string archive = Archive(refused.zip);
            EXPECT_FALSE(UnzipInstaller(installer, archive));
            EXPECT_TRUE(LogHas(refused.reason)) << LastMessage();
            // Any entry or link that wrote through a link into "outside" would leave something
            // here.
            EXPECT_TRUE(fs::is_empty(dir.File("outside")));
            EXPECT_EQ(TreeOf(dir.File("out")), before) << "nothing of a refused archive stays";
        }
    }

    LogRecorder log{"install debug\n"};
    TempDir dir;
    Installer installer;
};

TEST_F(UnzipInstallerTest, ExtractsTheTreeByteForByte)
{
    // The length 9 is given explicitly so the leading NUL does not end the string; the bytes also
    // hold 0xff and CR LF, which must survive unchanged.
    std::string binary("\0\x01\xff\r\n zip", 9);
    std::string archive = Archive(ZipBuilder()
                                      .Folder("Product.app/")
                                      .File("Product.app/Contents/Info.plist", "<plist/>")
                                      .File("Product.app/Contents/MacOS/Product", binary, 0100755)
                                      .File("README", "read me\n"));
    ASSERT_TRUE(UnzipInstaller(installer, archive));
    // The folders "Product.app/Contents/" and "Product.app/Contents/MacOS/" have no entries of
    // their own, so the installer must create missing parent folders.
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
    // An empty destination makes the installer extract beside the archive, which is why the file
    // turns up under "downloads".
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
    // These are deterministic filler bytes, for example i = 0 gives 13 and i = 1 gives 7932 & 0xff
    // = 252.
    for (int i = 0; i < 4096; ++i)
        random += static_cast<char>((i * 7919 + 13) & 0xff);
    for (const Row& row : {Row{"random bytes", random}, Row{"empty file", ""}, Row{"text", "not a zip at all\n"}})
    {
        SCOPED_TRACE(row.name);
        // dir.Write returns the path it wrote, and that path is passed straight on as the archive.
        EXPECT_FALSE(UnzipInstaller(installer, dir.Write("downloads/Product.zip", row.content)));
    }
    EXPECT_FALSE(UnzipInstaller(installer, dir.File("downloads/missing.zip")));
    // A builder with no entries still writes an end record, and an archive with nothing in it also
    // counts as a failure.
    EXPECT_FALSE(UnzipInstaller(installer, Archive(ZipBuilder())));
    // "out" may have been created, but nothing may be left in it.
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
    // Every row must be refused while the end records are read, before any entry is looked at, so
    // "out" is never made.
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
    // WithBadCrc applies to the last entry only, so "good.txt" is valid and comes first.
    std::string archive = Archive(ZipBuilder().File("good.txt", "good").File("bad.txt", "bad").WithBadCrc());
    EXPECT_FALSE(UnzipInstaller(installer, archive));
    EXPECT_FALSE(fs::exists(dir.File("out/bad.txt")));
    EXPECT_TRUE(LogHas("Failed to extract \"bad.txt\" of " + archive));
    // The installer created "out" for this archive, so on failure it removes the folder again,
    // together with "good.txt".
    EXPECT_FALSE(fs::exists(dir.File("out"))) << "the destination made for the archive is removed again";
}

TEST_F(UnzipInstallerTest, EntriesThatCouldWriteOutsideAreRefusedBeforeAnythingIsWritten)
{
    fs::create_directories(dir.File("out"));
    // This link into "outside" already stands in the destination, and the "through a link in
    // place" row relies on it. It is also the only thing the tree may hold after each refusal.
    fs::create_directory_symlink(dir.File("outside"), dir.File("out/linked"));
    using Row = RefusedArchive;
    // Each archive starts with a harmless file, which must not be extracted either.
    auto zip = [] { return ZipBuilder().File("first.txt", "first"); };
    // The checks run on the whole listing before anything is written, which is why even
    // "first.txt" must not appear. "not in the directory" hides the local record of "hidden" from
    // the central directory.
    std::vector<Row> rows = {
        {"parent step", zip().File("../outside/evil", "x"), "holds \"..\""},
        {"inner parent step", zip().File("a/../../outside/evil", "x"), "holds \"..\""},
        {"backslash parent step", zip().File("..\\outside\\evil", "x"), "holds \"..\""},
        {"parent folder", zip().Folder("../outside/made/"), "holds \"..\""},
        {"absolute", zip().File(dir.File("outside/evil"), "x"), "it is absolute"},
        {"file through a link entry", zip().Link("link", "inner").File("link/evil", "x"),
         "its way leads through the file entry \"link\""},
        {"absolute link", zip().Link("link", dir.File("outside")),
         "its link target \"" + dir.File("outside") + "\" is absolute"},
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
    // CompressibleBytes restarts from the same seed on every call, so these equal the bytes the
    // lambda puts into the archive.
    std::string binary = CompressibleBytes(300 * 1024);
    std::string text = CompressibleBytes(70 * 1024);
    auto zip = []
    {
        // Each modifier applies to the entry just before it. The archive mixes stored and deflated
        // data, descriptors with and without signature, ZIP64 extra fields and empty entries of
        // both methods.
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
    // The same entries are read once through the plain end record and once through the ZIP64 end
    // record and locator.
    for (bool zip64End : {false, true})
    {
        SCOPED_TRACE(zip64End ? "ZIP64 end records" : "plain end record");
        // "out" is cleared so the second round cannot pass on what the first round left behind.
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
    // "kept.txt" is not in the archive; it must survive, which shows that extraction replaces
    // entries but does not clear the destination.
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
    // A link to a file that does not exist yet stands at "sub/file-link", so one row can check
    // that a file entry cannot be written through it.
    fs::create_symlink(dir.File("outside/target"), dir.File("out/sub/file-link"));
    const std::map<std::string, std::string> before = TreeOf(dir.File("out"));
    using Row = RefusedArchive;
    // Each row starts with an entry that would replace the old README and one that would create
    // new folders. Neither may remain after the refusal.
    auto zip = [] { return ZipBuilder().File("README", "new").File("made/inner/first.txt", "first").Deflated(); };
    std::string stream = CompressibleBytes(20 * 1024);
    // This is a complete local record whose name leads through the "linked" link. Spliced into the
    // data of other entries, it would be picked up by a reader that scans local headers.
    std::string hidden = ZipBuilder::LocalRecord("linked/hidden", "evil");
    // With 40 KiB of zeros in front, the hidden record sits well after the end of the stream.
    std::string far = std::string(40 * 1024, '\0') + hidden;
    // For "declares more than the free space", the total is 2^60 + 3 ("new") + 5 ("first") =
    // 1152921504606846984. A declared size that large also makes ZipBuilder switch that entry to
    // ZIP64. "inflates past" packs 8 MiB of zeros under a declared size of 100.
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
    ExpectEachRefused(rows, before);
}

TEST_F(UnzipInstallerTest, EntryNamesAreLoggedWithTheirControlCharactersEscaped)
{
    // The "/../x" at the end gets the entry refused, which puts its name into a log message. The
    // name also carries a terminal escape, a BEL, CR LF and text laid out like a log line.
    std::string name = "evil\x1b]0;title\x07\r\n| 0 | T1 | install | info | fake line/../x";
    EXPECT_FALSE(UnzipInstaller(installer, Archive(ZipBuilder().File(name, "x"))));
    bool found = false;
    for (const std::string& message : log.Messages())
    {
        // No message may contain a raw control character, whichever message it is.
        EXPECT_EQ(message.find_first_of("\x1b\x07\r\n"), std::string::npos) << message;
        // ESC and BEL keep their hex form, and CR and LF also appear as \x0d and \x0a instead of
        // \r and \n.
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
    // In the "file" row the long name is the file itself. In the "folder" row it is a folder on
    // the way, so the error comes from opening that folder.
    for (const Row& row : {Row{"file", tooLong, "cannot create the file " + escaped},
                           Row{"folder", tooLong + "/file", "cannot open the folder " + escaped}})
    {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(UnzipInstaller(installer, Archive(ZipBuilder().File(row.entry, "x"))));
        // WithControlsEscaped keeps the printed failure message from sending control characters to
        // the terminal.
        EXPECT_TRUE(LogHas(row.logged)) << WithControlsEscaped(LastMessage());
    }
    for (const std::string& message : log.Messages())
        EXPECT_EQ(message.find_first_of("\x1b\x07\r\n"), std::string::npos) << WithControlsEscaped(message);
}

TEST_F(UnzipInstallerTest, DotsInsideNamesAreOrdinary)
{
    // A ".." that is only part of a name, as in "a..b", is not a parent step and must not be
    // refused.
    std::string archive = Archive(ZipBuilder().File("Product..app/a..b", "dots"));
    ASSERT_TRUE(UnzipInstaller(installer, archive));
    EXPECT_EQ(ReadWholeFile(dir.File("out/Product..app/a..b")), "dots");
}

// Links that stay inside once every link is in place are made after every file; the others fail the archive, and
// nothing of it stays.
TEST_F(UnzipInstallerTest, LinksThatLeaveTheDestinationAreRefusedWhenEveryLinkIsInPlace)
{
    fs::create_directories(dir.File("out/old"));
    // This link already leads out of "out"; the "out through a link in place" row reaches
    // "outside" through it.
    fs::create_directory_symlink(dir.File("outside"), dir.File("out/old/away"));
    dir.Write("out/README", "old");
    const std::map<std::string, std::string> before = TreeOf(dir.File("out"));
    using Row = RefusedArchive;
    auto zip = [] { return ZipBuilder().File("README", "new").Folder("d/").File("d/file", "f"); };
    // For "up and out", from "out/d" the first ".." reaches "out" and the second reaches the
    // temporary root, whose "outside" lies beyond the destination. The two "another link" rows
    // differ only in order, which shows that links are judged once all of them stand. The "file"
    // in "file/../../../outside" is the regular file "d/file".
    std::vector<Row> rows = {
        {"up and out", zip().Link("d/up", "../../outside"), "its link target \"../../outside\" leads out of"},
        {"out through another link", zip().Link("d/up", "..").Link("d/out", "up/../outside"),
         "its link target \"up/../outside\" leads out of"},
        {"out through a later link", zip().Link("d/out", "up/../outside").Link("d/up", ".."),
         "its link target \"up/../outside\" leads out of"},
        {"out through a link in place", zip().Link("d/away", "../old/away"),
         "its link target \"../old/away\" leads out of"},
        {"a loop", zip().Link("d/a", "b").Link("d/b", "a"), "leads through too many links"},
        // Leading to nothing yet, these lead out as soon as someone makes "missing" or a folder at "file".
        {"out through a folder made later", zip().Link("d/out", "missing/../../../outside"),
         "its link target \"missing/../../../outside\" leads to nothing yet and climbs with \"..\""},
        {"out through a file that becomes a folder", zip().Link("d/out", "file/../../../outside"),
         "its link target \"file/../../../outside\" leads to nothing yet and climbs with \"..\""},
        {"out through a folder made later and a link",
         zip().Link("d/up", "..").Link("d/out", "missing/../up/../outside"),
         "its link target \"missing/../up/../outside\" leads to nothing yet and climbs with \"..\""},
        {"empty target", zip().Link("d/empty", ""), "its link target is empty or holds a NUL"},
        {"a target the system cannot walk", zip().Link("d/long", std::string(300, 'x')),
         "Failed to extract \"d/long\" of " + dir.File("downloads/Product.zip") + ": it cannot be put in place"},
    };
    ExpectEachRefused(rows, before);
}

TEST_F(UnzipInstallerTest, LinksInsideAreMadeAfterEveryFileAndReplaceWhatStoodThere)
{
    fs::create_directories(dir.File("out/App/Versions"));
    // An existing link "Current" -> "Old" and an existing file "App/Foo" stand where the archive
    // puts links. Both must be replaced.
    fs::create_directory_symlink("Old", dir.File("out/App/Versions/Current"));
    dir.Write("out/App/Foo", "old file where a link comes");
    // The links come first in the archive: the files behind them are still written in their own folders.
    ASSERT_TRUE(UnzipInstaller(installer, Archive(ZipBuilder()
                                                      .Link("App/Foo", "Versions/Current/Foo")
                                                      .Link("App/Versions/Current", "A")
                                                      .Link("App/Dangling", "Versions/Missing/Foo")
                                                      .File("App/Versions/A/Foo", "foo")
                                                      .Deflated())))
        << LastMessage();
    // "App/Dangling" leads to nothing but never climbs with "..", so unlike the rows of the
    // previous test it is kept.
    EXPECT_EQ(TreeOf(dir.File("out")), (std::map<std::string, std::string>{{"App/", ""},
                                                                           {"App/Dangling", "-> Versions/Missing/Foo"},
                                                                           {"App/Foo", "-> Versions/Current/Foo"},
                                                                           {"App/Versions/", ""},
                                                                           {"App/Versions/A/", ""},
                                                                           {"App/Versions/A/Foo", "foo"},
                                                                           {"App/Versions/Current", "-> A"}}));
    // Reading through App/Foo -> Versions/Current/Foo -> A/Foo shows that the links were made
    // after the file they resolve to.
    EXPECT_EQ(ReadWholeFile(dir.File("out/App/Foo")), "foo");
}

TEST_F(UnzipInstallerTest, ModesAreThoseOfAFileOrAProgram)
{
    // The umask is restored before the ASSERT so a failing extraction cannot leave this process
    // with the changed mask.
    mode_t mask = umask(027);
    std::string archive = Archive(ZipBuilder()
                                      .File("plain", "x", 0100664)
                                      .File("program", "x", 0100700)
                                      .File("set-id-program", "x", 0106777)
                                      .File("pipe", "x", 0010600)
                                      .File("no-mode", "x", 0));
    bool extracted = UnzipInstaller(installer, archive);
    umask(mask);
    ASSERT_TRUE(extracted) << LastMessage();
    // The archived permission bits decide only between file and program. For example 0700 becomes
    // 0777 & ~027 = 0750 and 0664 becomes 0666 & ~027 = 0640. Set-id bits, the FIFO type and a
    // zero mode all give an ordinary file.
    EXPECT_EQ(FileModesOf(dir.File("out")),
              (std::map<std::string, unsigned>{
                  {"plain", 0640}, {"program", 0750}, {"set-id-program", 0750}, {"pipe", 0640}, {"no-mode", 0640}}));
}

// With the archive's own folder as the destination, the folder's own files stay its own.
TEST_F(UnzipInstallerTest, EntriesMayNotReplaceTheDownloadFolderOwnFiles)
{
    dir.Write("downloads/Product.zip.lock", "");
    // These files sit beside the archive, so the rows can check that entries cannot replace them.
    dir.Write("downloads/Product.zip.confirm", "size=1\n");
    struct Row
    {
        const char* name;
        std::string entry;
        std::string destination;
    };
    // This path names "downloads" in a roundabout way, so the check has to compare resolved
    // folders and not the given strings.
    const std::string given = dir.File("downloads/../downloads");
    for (const Row& row : {Row{"the archive", "Product.zip", ""}, Row{"the archive in another case", "PRODUCT.ZIP", ""},
                           Row{"its lock file", "Product.zip.lock", ""}, Row{"a lock file", "./Other.zip.lock", ""},
                           Row{"its confirm file", "Product.zip.confirm", ""},
                           Row{"a confirm file given by path", "Other.dmg.confirm", given},
                           Row{"a folder with a lock file's name", "Product.zip.lock/inner", ""},
                           Row{"its lock file from a folder above", "downloads/Product.zip.lock", dir.Path().string()},
                           Row{"the archive from a folder above", "./downloads/Product.zip", dir.Path().string()}})
    {
        SCOPED_TRACE(row.name);
        installer.SetUnzipDestination(row.destination);
        std::string archive = Archive(ZipBuilder().File("README", "r").File(row.entry, "entry"));
        // The archive's bytes are read so the tree check below can show they were not replaced.
        std::string before = ReadWholeFile(archive);
        EXPECT_FALSE(UnzipInstaller(installer, archive));
        EXPECT_TRUE(LogHas("it would replace the archive, a confirm file or a lock file of the download folder"))
            << LastMessage();
        // "README" is also missing from this tree, so the refusal comes before even the harmless
        // first entry is written.
        EXPECT_EQ(TreeOf(dir.File("downloads")),
                  (std::map<std::string, std::string>{
                      {"Product.zip", before}, {"Product.zip.confirm", "size=1\n"}, {"Product.zip.lock", ""}}));
    }
    installer.SetUnzipDestination(dir.File("out"));
    // Once the destination is not the archive's folder, a lock file name is an ordinary entry.
    EXPECT_TRUE(UnzipInstaller(installer, Archive(ZipBuilder().File("Product.zip.lock", "elsewhere"))))
        << "the names are the download folder's only";
}

TEST_F(UnzipInstallerTest, NamesLongerThanAPathMayBeAreRefusedBeforeAnythingIsMade)
{
    std::string deep;
    // The loop stops at the first length of at least 4200, made only of "a/" steps.
    while (deep.size() < 4200)
        deep += "a/";
    EXPECT_FALSE(UnzipInstaller(installer, Archive(ZipBuilder().File("first", "x").File(deep + "file", "x"))));
    EXPECT_TRUE(LogHas("its path is longer than the system's limit of ")) << LastMessage();
    // The long name is the second entry, yet the refusal comes before "first" or "out" is made.
    EXPECT_FALSE(fs::exists(dir.File("out")));
}

TEST_F(UnzipInstallerTest, DeepNamesExtractAndAreRemovedAgainWhenTheArchiveFails)
{
    std::string deep;
    // The full path of "out/" plus deep stays under 4000 characters, deep but still allowed.
    while (deep.size() + dir.File("out").size() < 4000)
        deep += "d/";
    ASSERT_TRUE(UnzipInstaller(installer, Archive(ZipBuilder().File(deep + "file", "deep").File("d/near", "near"))))
        << LastMessage();
    EXPECT_EQ(ReadWholeFile(dir.File("out/" + deep + "file")), "deep");
    RemoveTree(dir.File("out"));
    // The "e/" entry is as deep as the first one, and the last entry fails its CRC. Every deep
    // folder made for this archive, and "out" itself, must then be removed.
    EXPECT_FALSE(UnzipInstaller(installer, Archive(ZipBuilder()
                                                       .File(deep + "file", "deep")
                                                       .File("e/" + deep.substr(2) + "file", "deep")
                                                       .File(deep + "bad", "bad")
                                                       .WithBadCrc())));
    EXPECT_FALSE(fs::exists(dir.File("out")));
}

TEST_F(UnzipInstallerTest, AStopOfTheInstallThreadEndsTheExtraction)
{
    InstallStop stop;
    InstallStop::Binding obeyed(stop);
    // The stop is requested before the first extraction, so both rows meet it at once.
    stop.Request();
    fs::create_directories(dir.File("out"));
    dir.Write("out/README", "old");
    struct Row
    {
        const char* name;
        ZipBuilder zip;
    };
    // Entries without data are never asked for a piece: only the check between entries sees the stop.
    for (const Row& row : {Row{"entries with data", ZipBuilder().File("README", "new").File("more/file", "x")},
                           Row{"entries without data", ZipBuilder().Folder("more/").File("more/empty", "")}})
    {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(UnzipInstaller(installer, Archive(row.zip)));
        EXPECT_TRUE(LogHas("Stopped extracting ")) << LastMessage();
        // Neither the new README nor "more" may be left, and the old README keeps its content.
        EXPECT_EQ(TreeOf(dir.File("out")), (std::map<std::string, std::string>{{"README", "old"}}));
    }
}
} // namespace
