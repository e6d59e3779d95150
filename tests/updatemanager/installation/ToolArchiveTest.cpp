// Archives as the usual archivers write them today, made by those archivers at test time, extract as unzip
// extracts them: the same files, folders and links, and each file 0755 when its mode has an execute bit, else 0644,
// less the umask.

#include "updatemanager/src/installation/UnzipInstaller.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempDir.h"
#include "tests/updatemanager/installation/FolderTree.h"
#include "tests/updatemanager/installation/ZipBuilder.h"
#include "updatemanager/src/installation/Installer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;
namespace fs = std::filesystem;

// umask can only be read by setting it, so it is set to 0 and the returned value is put straight
// back.
unsigned CurrentUmask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

class ToolArchiveTest : public testing::Test
{
protected:
    // An application bundle with version links, a library with version links, programs and plain files.
    void SetUp() override
    {
        dir.Write("source/App/Versions/A/Foo", "foo binary");
        dir.Write("source/App/Versions/A/Resources/info.txt", CompressibleBytes(300 * 1024));
        // Relative links as in a bundle: Current points to A, and the top-level Foo and Resources
        // go through Current, so comparing against unzip's tree checks they come out as the same
        // links.
        fs::create_directory_symlink("A", dir.File("source/App/Versions/Current"));
        fs::create_symlink("Versions/Current/Foo", dir.File("source/App/Foo"));
        fs::create_directory_symlink("Versions/Current/Resources", dir.File("source/App/Resources"));
        dir.Write("source/lib/libx.so.1.2", "library");
        fs::create_symlink("libx.so.1.2", dir.File("source/lib/libx.so.1"));
        fs::create_symlink("libx.so.1", dir.File("source/lib/libx.so"));
        // Modes 0755, 0700 and 06755 all have execute bits, so each is expected as 0755 less the
        // umask; the set-id bits are not expected to survive.
        fs::permissions(dir.Write("source/bin/run.sh", "#!/bin/sh\n"), fs::perms(0755));
        fs::permissions(dir.Write("source/bin/owner-only", "x"), fs::perms(0700));
        fs::permissions(dir.Write("source/bin/set-id", "x"), fs::perms(06755));
        // An empty file and an empty folder must appear in the extraction too.
        dir.Write("source/empty-file", "");
        fs::create_directories(dir.File("source/empty-folder"));
        fs::create_directories(dir.File("downloads"));
        // The installer extracts into out, beside the unzipped folder that holds unzip's reference
        // copy.
        installer.SetUnzipDestination(dir.File("out"));
    }

    // Runs the shell text in the source folder, with "{A}" standing for the archive's path.
    void Run(std::string script)
    {
        // Every {A} in the script is replaced with the archive path.
        for (std::size_t at = script.find("{A}"); at != std::string::npos; at = script.find("{A}", at))
            script.replace(at, 3, archive);
        std::string errors = dir.File("tool-errors");
        // The cd makes archive entries relative to source, and tool-errors is read back into the
        // failure message.
        ChildProcess tool({"/bin/sh", "-c", "cd '" + dir.File("source") + "' && " + script}, {"", errors});
        // An empty status, like any nonzero one, fails the assertion.
        std::optional<int> status = tool.WaitFor(std::chrono::minutes(2));
        ASSERT_EQ(status, std::optional<int>(0)) << script << "\n" << ReadWholeFile(errors);
    }

    // What unzip extracts from the archive, and so what the archive step must extract.
    void ExpectExtractedAsUnzipDoes()
    {
        Run("unzip -q '{A}' -d '" + dir.File("unzipped") + "'");
        // On failure, the last logged message shows why extraction was refused.
        ASSERT_TRUE(UnzipInstaller(installer, archive)) << (log.Messages().empty() ? "" : log.Messages().back());
        EXPECT_EQ(TreeOf(dir.File("out")), TreeOf(dir.File("unzipped")));
        std::map<std::string, unsigned> expectedModes;
        // Only the execute bits of unzip's result matter: any of them maps to 0755, none to 0644,
        // each reduced by the umask as a newly created file would be.
        for (const auto& [name, mode] : FileModesOf(dir.File("unzipped")))
            expectedModes[name] = ((mode & 0111) != 0 ? 0755u : 0644u) & ~CurrentUmask();
        EXPECT_EQ(FileModesOf(dir.File("out")), expectedModes);
    }

    LogRecorder log{"install debug\n"};
    TempDir dir;
    // Built from dir, which is declared before it.
    std::string archive = dir.File("downloads/Product.zip");
    Installer installer;
};

struct ToolCase
{
    const char* name;
    const char* script;
};

class ToolArchiveCaseTest : public ToolArchiveTest, public testing::WithParamInterface<ToolCase>
{
};

TEST_P(ToolArchiveCaseTest, ExtractsAsUnzipDoes)
{
    Run(GetParam().script);
    ExpectExtractedAsUnzipDoes();
}

// Writes every file with force_zip64, so each entry carries ZIP64 records although the files are
// small; folders are written plainly.
const char kPythonZip64[] = R"(python3 -c '
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    for folder, folders, files in os.walk("."):
        for name in sorted(folders) + sorted(files):
            path = os.path.join(folder, name)
            if os.path.isdir(path):
                archive.write(path)
            else:
                with open(path, "rb") as source, archive.open(zipfile.ZipInfo.from_file(path), "w", force_zip64=True) as entry:
                    entry.write(source.read())
' '{A}')";

// Each script archives the whole source folder with a different tool or option, except the piped
// cases, which archive one entry read from standard input.
INSTANTIATE_TEST_SUITE_P(
    Tools, ToolArchiveCaseTest,
    testing::Values(ToolCase{"ZipDeflatedWithLinks", "zip -qry '{A}' ."},
                    ToolCase{"ZipStoredWithLinks", "zip -qry0 '{A}' ."},
                    ToolCase{"ZipStreamedWithDataDescriptors", "zip -qry - . > '{A}'"},
                    ToolCase{"ZipWithZip64Records", "zip -qry -fz '{A}' ."},
                    ToolCase{"BsdtarPaddedToABlock", "bsdtar --format zip -cf - . > '{A}'"},
                    ToolCase{"BsdtarStored", "bsdtar --format zip --options zip:compression=store -cf '{A}' ."},
                    ToolCase{"SevenZipWithLinks", "7z a -tzip -snl '{A}' . > /dev/null"},
                    ToolCase{"PythonWithZip64Entries", kPythonZip64},
                    ToolCase{"PipedIntoZip", "printf 'piped data' | zip -q '{A}' -"},
                    ToolCase{"PipedIntoSevenZip", "printf 'piped data' | 7z a -tzip -sipayload.bin '{A}' > /dev/null"}),
    [](const testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

// Without a ZIP64 end record the end record's 0xFFFF is the count itself, as Python's zipfile and zip write it.
struct ManyEntriesCase
{
    const char* name;
    const char* script;
    // What many/65534 must contain: its own number when Python writes it, and empty for the zip
    // case, whose files are created empty.
    const char* lastContent;
};

class ManyEntriesTest : public ToolArchiveTest, public testing::WithParamInterface<ManyEntriesCase>
{
};

// Counting regular files in out/many and checking the first and last names shows that no entry is
// lost at the limit of the plain end record.
TEST_P(ManyEntriesTest, ExactlySixtyFiveThousandFiveHundredThirtyFiveEntries)
{
    Run(GetParam().script);
    ASSERT_TRUE(UnzipInstaller(installer, archive)) << (log.Messages().empty() ? "" : log.Messages().back());
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir.File("out/many")))
    {
        if (entry.is_regular_file())
            ++count;
    }
    EXPECT_EQ(count, 65535u);
    EXPECT_TRUE(fs::exists(dir.File("out/many/00000")));
    EXPECT_EQ(ReadWholeFile(dir.File("out/many/65534")), GetParam().lastContent);
}

// In the Zip case, -D leaves out folder entries, so the many folder exists only through the file
// paths.
INSTANTIATE_TEST_SUITE_P(Tools, ManyEntriesTest,
                         testing::Values(ManyEntriesCase{"Python", R"(python3 -c '
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for index in range(65535):
        archive.writestr("many/%05d" % index, str(index))
' '{A}')",
                                                         "65534"},
                                         ManyEntriesCase{"Zip", R"(rm -rf many && mkdir many && cd many && python3 -c '
import os
for index in range(65535):
    os.close(os.open("%05d" % index, os.O_WRONLY | os.O_CREAT, 0o644))
' && cd .. && zip -qrD '{A}' many && rm -rf many)",
                                                         ""}),
                         [](const testing::TestParamInfo<ManyEntriesCase>& info)
                         { return std::string(info.param.name); });
} // namespace
