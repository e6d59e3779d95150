#include "updatemanager/src/installation/UnzipInstaller.h"

#include "tests/support/LogRecorder.h"
#include "tests/support/TempDir.h"
#include "tests/updatemanager/installation/ZipBuilder.h"
#include "updatemanager/src/installation/Installer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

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

TEST_F(UnzipInstallerTest, EntryWithABadCrcFailsTheArchiveAndIsRemoved)
{
    std::string archive = Archive(ZipBuilder().File("good.txt", "good").File("bad.txt", "bad").WithBadCrc());
    EXPECT_FALSE(UnzipInstaller(installer, archive));
    EXPECT_FALSE(fs::exists(dir.File("out/bad.txt")));
    EXPECT_TRUE(LogHas("Failed to extract \"bad.txt\" of " + archive));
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

TEST_F(UnzipInstallerTest, DotsInsideNamesAreOrdinary)
{
    std::string archive = Archive(ZipBuilder().File("Product..app/a..b", "dots"));
    ASSERT_TRUE(UnzipInstaller(installer, archive));
    EXPECT_EQ(ReadWholeFile(dir.File("out/Product..app/a..b")), "dots");
}
} // namespace
