/*
 * Checks how an installed-component info file is found and read. The file is looked up first in an
 * Install folder next to the preferences path and then in the shared Install folder under program
 * data. Its second line holds the installed hash. The fixture points the program-data path into a
 * temporary folder, so the shared location resolves there, and puts the previous path back when
 * each test ends.
 */
#include "updatemanager/src/manager/InstalledComponentInfoFile.h"

#include "basictools/Resources.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;

class InstalledComponentInfoFileTest : public testing::Test
{
protected:
    InstalledComponentInfoFileTest() { Brivane::Resources::GetInstance()->SetProgramDataPathForTesting(programData); }
    ~InstalledComponentInfoFileTest() override
    {
        Brivane::Resources::GetInstance()->SetProgramDataPathForTesting(previousProgramData);
    }

    // The Install folder lies in the folder of the preferences file, so Prefs/settings.plist gives
    // Prefs/Install/<kind>.info.
    std::string BesidePath(const std::string& kind) const { return dir.File("Prefs/Install/" + kind + ".info"); }
    std::string SharedPath(const std::string& kind) const
    {
        return dir.File("ProgramData/Brivane/Shared/Install/" + kind + ".info");
    }

    LogRecorder log{"update_manager debug\n"};
    TempDir dir;
    std::string prefsPath = dir.File("Prefs/settings.plist");
    std::string programData = dir.File("ProgramData");
    // This member is initialized before the constructor body redirects the path, so it holds the
    // value the destructor restores.
    std::string previousProgramData = Brivane::Resources::GetInstance()->GetProgramDataPath();
};

TEST_F(InstalledComponentInfoFileTest, LocationsAreSearchedBesideTheProductThenInTheSharedFolder)
{
    enum class Beside
    {
        Nothing,
        File,
        Folder
    };
    struct Case
    {
        const char* kind;
        Beside beside;
        bool sharedFile;
        bool readsBeside;
        bool shared;
        std::string hash;
    };
    // In these rows a file beside the product wins over a shared one. A folder beside is still the
    // chosen path, reads as no hash and hides the shared file. With nothing beside, the shared
    // file is used and flagged shared. With neither, the shared path is reported but not flagged.
    for (const Case& row :
         {Case{"both", Beside::File, true, true, false, "mine"}, Case{"folder", Beside::Folder, true, true, false, ""},
          Case{"shared", Beside::Nothing, true, false, true, "shared"},
          Case{"neither", Beside::Nothing, false, false, false, ""}})
    {
        SCOPED_TRACE(row.kind);
        std::string kind = row.kind;
        if (row.beside == Beside::File)
            dir.Write("Prefs/Install/" + kind + ".info", "1.0\nmine\n");
        if (row.beside == Beside::Folder)
            std::filesystem::create_directories(BesidePath(kind));
        if (row.sharedFile)
            dir.Write("ProgramData/Brivane/Shared/Install/" + kind + ".info", "1.0\nshared\n");
        InstalledComponentInfoFile file(prefsPath, kind);
        EXPECT_EQ(file.GetPath(), row.readsBeside ? BesidePath(kind) : SharedPath(kind));
        EXPECT_EQ(file.IsShared(), row.shared);
        EXPECT_EQ(file.ReadInstalledHash(), row.hash);
    }
}

TEST_F(InstalledComponentInfoFileTest, PipeOrLinkIsNotRead)
{
    std::filesystem::create_directories(dir.File("Prefs/Install"));
    // The test expects the pipe to be refused by its type, since opening a FIFO for reading would
    // block until a writer appears and hang the test.
    ASSERT_EQ(mkfifo(BesidePath("core").c_str(), 0600), 0);
    // The link points at a readable file that has a hash, so an empty result shows the link is not
    // followed.
    std::filesystem::create_symlink(dir.Write("elsewhere.info", "1.0\nabc\n"), BesidePath("presets"));
    for (const char* kind : {"core", "presets"})
    {
        SCOPED_TRACE(kind);
        InstalledComponentInfoFile file(prefsPath, kind);
        EXPECT_EQ(file.ReadInstalledHash(), "");
        EXPECT_TRUE(log.Has("update_manager", LogLevel::Warning,
                            "Installed-component info file is not a regular file: " + BesidePath(kind)));
    }
}

TEST_F(InstalledComponentInfoFileTest, SecondLineIsTheHash)
{
    struct Case
    {
        const char* name;
        std::string content;
        std::string hash;
    };
    // CarriageReturns gives "abc" from "a\rbc", so carriage returns are dropped rather than ending
    // a line. EmptySecondLine shows that a blank second line is taken as it is and not skipped.
    for (const Case& row :
         {Case{"LineFeeds", "1.0\nabc\nmore\n", "abc"}, Case{"CarriageReturns", "1.0\r\na\rbc\r\n", "abc"},
          Case{"NoFinalLineFeed", "1.0\nabc", "abc"}, Case{"OneLine", "1.0\n", ""},
          Case{"OneLineWithoutLineFeed", "1.0", ""}, Case{"Empty", "", ""},
          Case{"EmptySecondLine", "1.0\n\nabc\n", ""}})
    {
        SCOPED_TRACE(row.name);
        dir.Write("Prefs/Install/core.info", row.content);
        EXPECT_EQ(InstalledComponentInfoFile(prefsPath, "core").ReadInstalledHash(), row.hash);
    }
}
} // namespace
