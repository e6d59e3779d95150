/*
 * Tests the confirm files written beside a downloaded installer, which hold its size, checksum and
 * extension as JSON, and the functions that read them back: CheckConfirmFile, VouchedChecksum and
 * GetInstallerExtension. Each test works in a fresh temporary folder and records the
 * update_manager log at debug level, so expected error lines can be checked by how they start. The
 * tests pin the exact JSON text, which given values override the installer's, how links, pipes and
 * very large files are handled, and when a failed check deletes the confirm file.
 */
#include "updatemanager/src/installation/ConfirmFile.h"

#include "tests/support/LogRecorder.h"
#include "tests/support/NamedPipe.h"
#include "tests/support/TempDir.h"
#include "updatemanager/src/installation/Installer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;

class ConfirmFileTest : public testing::Test
{
protected:
    // Only the download path given here matters to these tests; WriteConfirmFile takes it from the
    // installer unless another path is passed.
    Installer InstallerFor(const std::string& path)
    {
        Installer installer;
        installer.SetDownloadInfo("https://h/Setup.dmg", "", path);
        return installer;
    }

    // Records the update_manager log at debug level; the tests compare its last line, or its count
    // of lines before and after a call.
    LogRecorder log{"update_manager debug\n"};
    TempDir dir;
};

TEST_F(ConfirmFileTest, BytesAsThePrettyJsonWriterGivesThem)
{
    std::string path = dir.Write("Setup.dmg", "hello");
    Installer installer = InstallerFor(path);
    EXPECT_TRUE(WriteConfirmFile(installer, "", "", ""));
    // When none are given, size and checksum come from the file and the extension from its name;
    // the values are written as strings with four-space indentation.
    EXPECT_EQ(ReadWholeFile(path + ".confirm"), "{\n"
                                                "    \"size\": \"5\",\n"
                                                "    \"checksum\": \"5d41402abc4b2a76b9719d911017c592\",\n"
                                                "    \"extension\": \".dmg\"\n"
                                                "}\n");
}

TEST_F(ConfirmFileTest, GivenValuesAndPathWin)
{
    std::string component = dir.Write("component", "abc");
    Installer installer = InstallerFor(dir.File("Setup.dmg"));
    // The given checksum and extension replace the computed ones, and the given path is both
    // measured (3 bytes) and used to name the confirm file.
    EXPECT_TRUE(WriteConfirmFile(installer, "given", ".pkg", component));
    EXPECT_EQ(ReadWholeFile(component + ".confirm"),
              "{\n    \"size\": \"3\",\n    \"checksum\": \"given\",\n    \"extension\": \".pkg\"\n}\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("Setup.dmg.confirm")));
}

TEST_F(ConfirmFileTest, ReplacesALinkInsteadOfWritingThroughIt)
{
    std::string path = dir.Write("Setup.dmg", "hello");
    std::string victim = dir.Write("victim", "untouched");
    // A link already at the confirm path must be replaced, not followed; the 3 entries expected
    // below are the installer, the victim and the new confirm file.
    std::filesystem::create_symlink(victim, path + ".confirm");
    Installer installer = InstallerFor(path);
    EXPECT_TRUE(WriteConfirmFile(installer, "", "", ""));
    EXPECT_EQ(ReadWholeFile(victim), "untouched");
    EXPECT_FALSE(std::filesystem::is_symlink(path + ".confirm"));
    auto entries =
        std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator());
    EXPECT_EQ(entries, 3) << "no temporary file is left behind";
}

TEST_F(ConfirmFileTest, InstallerNamesUpToTheLongestConfirmNameAreWritten)
{
    // The confirm file's name of a 247-byte installer name is 255 bytes, the longest name a folder takes.
    for (std::size_t length : {240u, 244u, 247u})
    {
        SCOPED_TRACE(length);
        // length - 4 plus ".dmg" gives names of 240, 244 and 247 bytes; adding ".confirm" makes
        // 248, 252 and 255.
        std::string path = dir.Write(std::string(length - 4, 'n') + ".dmg", "hello");
        Installer installer = InstallerFor(path);
        EXPECT_TRUE(WriteConfirmFile(installer, "", "", ""));
        // The written file must also be one that CheckConfirmFile accepts with the installer's own
        // checksum.
        EXPECT_TRUE(CheckConfirmFile(path, path + ".confirm", "5d41402abc4b2a76b9719d911017c592"));
    }
}

TEST_F(ConfirmFileTest, UnwritableFolderIsLogged)
{
    Installer installer = InstallerFor(dir.File("missing-folder/Setup.dmg"));
    // A missing parent folder makes the write fail; the last log line must start with the confirm
    // path that could not be written.
    EXPECT_FALSE(WriteConfirmFile(installer, "x", ".dmg", ""));
    ASSERT_FALSE(log.Messages().empty());
    EXPECT_EQ(
        log.Messages().back().rfind("Failed to write confirm file " + dir.File("missing-folder/Setup.dmg.confirm"), 0),
        0u);
}

TEST_F(ConfirmFileTest, CheckTable)
{
    struct Row
    {
        const char* name;
        std::string installer; // content; empty text: no file
        std::string confirm;   // content; empty text: no file
        bool confirmed;
        const char* logged; // start of the error line, or ""
    };
    // Each confirm file is read as the download of the checksum "c".
    for (const Row& row : {Row{"matchingSize", "12345", R"({"size": "5", "checksum": "c"})", true, ""},
                           Row{"otherSize", "12345", R"({"size": "6", "checksum": "c"})", false, ""},
                           Row{"emptyInstaller", "", R"({"size": "0", "checksum": "c"})", false, ""},
                           Row{"noSize", "12345", R"({"checksum": "c"})", false, ""},
                           Row{"negativeSize", "12345", R"({"size": "-1", "checksum": "c"})", false, ""},
                           Row{"notNumeric", "12345", R"({"size": "five", "checksum": "c"})", false, ""},
                           Row{"otherChecksum", "12345", R"({"size": "5", "checksum": "d"})", false, ""},
                           Row{"noChecksum", "12345", R"({"size": "5"})", false, ""},
                           Row{"malformed", "12345", "{\"size\": ", false, "Error reading confirm file "},
                           Row{"missingConfirm", "12345", "", false, "Error reading confirm file "}})
    {
        SCOPED_TRACE(row.name);
        TempDir files;
        std::string installer = files.File("Setup.dmg");
        // An empty string in the row means no file at all, so missing files need no separate
        // cases.
        if (!row.installer.empty())
            files.Write("Setup.dmg", row.installer);
        std::string confirm = installer + ".confirm";
        if (!row.confirm.empty())
            files.Write("Setup.dmg.confirm", row.confirm);
        std::size_t before = log.Messages().size();
        // A failed check deletes the confirm file, so it exists afterwards only when confirmed;
        // only unreadable files (malformed or missing) are logged.
        EXPECT_EQ(CheckConfirmFile(installer, confirm, "c"), row.confirmed);
        EXPECT_EQ(std::filesystem::exists(confirm), row.confirmed);
        std::vector<std::string> messages = log.Messages();
        if (*row.logged)
        {
            ASSERT_EQ(messages.size(), before + 1);
            EXPECT_EQ(messages.back().rfind(std::string(row.logged) + confirm, 0), 0u) << messages.back();
        }
        else
        {
            EXPECT_EQ(messages.size(), before);
        }
    }
}

TEST_F(ConfirmFileTest, ConfirmFileThatIsNoRegularFileIsNotRead)
{
    std::string installer = dir.Write("Setup.dmg", "12345");
    std::string confirm = installer + ".confirm";
    std::string real = dir.Write("real.confirm", R"({"size": "5", "extension": ".pkg"})");
    for (bool pipeInPlace : {true, false})
    {
        SCOPED_TRACE(pipeInPlace ? "pipe" : "link");
        std::filesystem::remove(confirm);
        // The named pipe either takes the confirm path itself or lies unused while a link takes
        // the path; in both cases neither function may open it and block.
        NamedPipe pipe(pipeInPlace ? confirm : dir.File("unused-pipe"));
        if (!pipeInPlace)
            std::filesystem::create_symlink(real, confirm);
        bool confirmed = true;
        std::string extension;
        // The calls must finish without waiting on the pipe; the extension falls back to the
        // installer's own name instead of the linked file's ".pkg".
        EXPECT_TRUE(EndsWithoutWaitingOn(pipe,
                                         [&]
                                         {
                                             extension = GetInstallerExtension(installer);
                                             confirmed = CheckConfirmFile(installer, confirm, "c");
                                         }));
        EXPECT_EQ(extension, ".dmg");
        EXPECT_FALSE(confirmed);
        EXPECT_TRUE(log.Has("update_manager", LogLevel::Error, "Error reading confirm file " + confirm));
    }
    // The file behind the link is left as it was.
    EXPECT_EQ(ReadWholeFile(real), R"({"size": "5", "extension": ".pkg"})");
}

TEST_F(ConfirmFileTest, LargeInstallerValidates)
{
    std::string installer = dir.File("big.dmg");
    // resize_file gives the installer 3000000000 bytes, more than a 32-bit integer holds, so the
    // size must be compared without truncation.
    std::filesystem::resize_file(dir.Write("big.dmg", ""), 3000000000ull);
    dir.Write("big.dmg.confirm", R"({"size": "3000000000", "checksum": "c"})");
    EXPECT_TRUE(CheckConfirmFile(installer, installer + ".confirm", "c"));
}

TEST_F(ConfirmFileTest, NoChecksumExpectedIsNeverVouchedFor)
{
    std::string installer = dir.Write("Setup.dmg", "12345");
    dir.Write("Setup.dmg.confirm", R"({"size": "5", "checksum": ""})");
    // An empty expected checksum never confirms, even against an empty stored one, and the confirm
    // file is deleted.
    EXPECT_FALSE(CheckConfirmFile(installer, installer + ".confirm", ""));
    EXPECT_FALSE(std::filesystem::exists(installer + ".confirm"));
}

TEST_F(ConfirmFileTest, VouchedChecksumLeavesEverythingAsItIs)
{
    struct Row
    {
        const char* name;
        std::string confirm; // content; empty text: no file
        std::optional<std::string> vouched;
    };
    for (const Row& row : {Row{"vouched", R"({"size": "5", "checksum": "c"})", std::string("c")},
                           Row{"otherSize", R"({"size": "6", "checksum": "c"})", std::nullopt},
                           Row{"noChecksum", R"({"size": "5"})", std::nullopt},
                           Row{"malformed", "{\"size\": ", std::nullopt}, Row{"missing", "", std::nullopt}})
    {
        SCOPED_TRACE(row.name);
        TempDir files;
        std::string installer = files.Write("Setup.dmg", "12345");
        if (!row.confirm.empty())
            files.Write("Setup.dmg.confirm", row.confirm);
        std::size_t before = log.Messages().size();
        // Only a confirm file with the right size and a checksum vouches; unlike CheckConfirmFile,
        // VouchedChecksum deletes nothing and logs nothing, even for malformed or missing files.
        EXPECT_EQ(VouchedChecksum(installer), row.vouched);
        EXPECT_EQ(std::filesystem::exists(installer + ".confirm"), !row.confirm.empty());
        EXPECT_EQ(log.Messages().size(), before);
    }
}

TEST_F(ConfirmFileTest, InstallerExtension)
{
    std::string bare = dir.Write("installer", "x");
    // No confirm file and no extension in the name give an empty text.
    EXPECT_EQ(GetInstallerExtension(bare), "");
    dir.Write("installer.confirm", R"({"size": "1", "extension": ".dmg"})");
    EXPECT_EQ(GetInstallerExtension(bare), ".dmg");
    std::string zip = dir.Write("Setup.zip", "x");
    dir.Write("Setup.zip.confirm", R"({"size": "1", "extension": ""})");
    // An empty or unreadable stored extension falls back to the extension of the installer's name.
    EXPECT_EQ(GetInstallerExtension(zip), ".zip");
    dir.Write("Setup.zip.confirm", "not json");
    EXPECT_EQ(GetInstallerExtension(zip), ".zip");
    // A name that begins with a dot is all extension, as the file-system library sees it.
    EXPECT_EQ(GetInstallerExtension(dir.Write(".dmg", "x")), ".dmg");
    EXPECT_EQ(GetInstallerExtension(dir.Write(".hidden.pkg", "x")), ".pkg");
}

TEST_F(ConfirmFileTest, ExtensionOfANameThatBeginsWithADot)
{
    std::string path = dir.Write(".dmg", "hello");
    Installer installer = InstallerFor(path);
    // An empty given extension falls back to the name, whose whole ".dmg" counts as the extension.
    EXPECT_TRUE(WriteConfirmFile(installer, "x", "", ""));
    EXPECT_NE(ReadWholeFile(path + ".confirm").find("\"extension\": \".dmg\""), std::string::npos);
}
} // namespace
