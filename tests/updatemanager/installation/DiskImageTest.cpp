/*
 * Tests MountDiskImage and UnmountDiskImage against TestInstallTools, whose Calls() lists the tool
 * runs and which can make a tool fail, vanish or hang. Each test checks the boolean result, the
 * install log lines and the exact arguments that reached hdiutil and umount. A missing image, a
 * folder given as the image, an existing mount point and a missing one are all refused before any
 * tool runs.
 */
#include "updatemanager/src/installation/DiskImage.h"

#include "platform/standins/InstallTools.h"
#include "tests/platform/tools/TestDiskImage.h"
#include "tests/platform/tools/TestInstallTools.h"
#include "tests/support/EndsPromptly.h"
#include "tests/support/LogRecorder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;
namespace fs = std::filesystem;
using Calls = std::vector<TestInstallTools::Call>;

class DiskImageTest : public testing::Test
{
protected:
    // MountsAndUnmounts reads this content back through the mount point.
    void SetUp() override { WriteTestDiskImage(image, {{"Product.pkg", "package"}}); }

    LogRecorder log{"install debug\n"};
    TempDir dir;
    TestInstallTools tools;
    std::string image = dir.File("Product.dmg");
    // The fixture does not create this folder: the mount refuses an existing target, and the
    // unmount test expects it missing.
    std::string mountPoint = tools.MountPointBase();
};

TEST_F(DiskImageTest, MountsAndUnmounts)
{
    ASSERT_TRUE(MountDiskImage(image, mountPoint));
    EXPECT_EQ(ReadWholeFile(mountPoint + "/Product.pkg"), "package");
    EXPECT_TRUE(log.Has("install", 0, tools.ToolPath("hdiutil") + " attach " + image + " -mountpoint " + mountPoint));
    EXPECT_TRUE(log.Has("install", 0, "Returned 0"));
    EXPECT_TRUE(log.Has("install", 0, "\"" + mountPoint + "\" has been succesfully mounted."));

    UnmountDiskImage(mountPoint);
    EXPECT_FALSE(fs::exists(mountPoint));
    EXPECT_TRUE(log.Has("install", 0, "\"" + mountPoint + "\" unmounted succesfully"));
    // The arguments are compared in full, including the -f that forces the unmount.
    EXPECT_EQ(tools.Calls(),
              (Calls{{"hdiutil", {"attach", image, "-mountpoint", mountPoint}}, {"umount", {"-f", mountPoint}}}));
}

TEST_F(DiskImageTest, RefusedBeforeTheToolRuns)
{
    EXPECT_FALSE(MountDiskImage(dir.File("missing.dmg"), mountPoint));
    EXPECT_TRUE(log.Has("install", 4, "\"" + dir.File("missing.dmg") + "\" is not a valid file and cannot be mounted"));
    EXPECT_FALSE(MountDiskImage(dir.Path().string(), mountPoint));

    fs::create_directories(mountPoint);
    EXPECT_FALSE(MountDiskImage(image, mountPoint));
    EXPECT_TRUE(log.Has("install", 4, "The target directory \"" + mountPoint + "\" already exists "));
    // None of the three refusals reached a tool.
    EXPECT_TRUE(tools.Calls().empty());
}

TEST_F(DiskImageTest, ToolFailures)
{
    tools.SetExitStatus("hdiutil", 1);
    EXPECT_FALSE(MountDiskImage(image, mountPoint));
    // The log shows the raw wait status, so an exit status of 1 reads as 256 (1 shifted left by
    // eight bits).
    EXPECT_TRUE(log.Has("install", 4, "Failed to mount \"" + mountPoint + "\" (returned 256)"));

    tools.Remove("hdiutil");
    EXPECT_FALSE(MountDiskImage(image, mountPoint));
    // A tool that cannot be started is reported as -1.
    EXPECT_TRUE(log.Has("install", 4, "Failed to mount \"" + mountPoint + "\" (returned -1)"));

    // The folder must exist, or the unmount is refused before umount runs.
    fs::create_directories(mountPoint);
    tools.SetExitStatus("umount", 1);
    UnmountDiskImage(mountPoint);
    // A failed umount leaves the mount point in place.
    EXPECT_TRUE(fs::exists(mountPoint));
    EXPECT_TRUE(log.Has("install", 4, "Could not unmount \"" + mountPoint + "\" (returned 256)"));
}

TEST_F(DiskImageTest, UnmountOfAMissingMountPoint)
{
    UnmountDiskImage(mountPoint);
    EXPECT_TRUE(log.Has("install", 4, "Cannot unmount \"" + mountPoint + "\" because the directory does not exist"));
    EXPECT_TRUE(tools.Calls().empty());
}

// A tool that hangs meets its bound: it is asked to end, killed when it ignores that, and collected.
TEST_F(DiskImageTest, ToolThatHangsIsEndedAtItsBound)
{
    Brivane::Platform::InstallToolSettings settings = Brivane::Platform::CurrentInstallToolSettings();
    settings.diskImageToolBound = settings.unmountToolBound = std::chrono::milliseconds(200);
    settings.toolGrace = std::chrono::milliseconds(100);
    Brivane::Platform::SetInstallToolSettingsForTesting(settings);
    // The same checks run with a tool that obeys SIGTERM and with one that ignores it, so both the
    // asked and the killed path are covered.
    for (bool ignoresTerminate : {false, true})
    {
        SCOPED_TRACE(ignoresTerminate ? "ignoring SIGTERM" : "obeying SIGTERM");
        {
            HangingTool hanging(tools, "hdiutil", ignoresTerminate);
            // Starts true so the check below shows that the call itself returned false.
            bool mounted = true;
            EXPECT_TRUE(EndsPromptly([&] { mounted = MountDiskImage(image, mountPoint); }, [&] { hanging.Kill(); }));
            EXPECT_FALSE(mounted);
            EXPECT_TRUE(hanging.RunIsGone());
            EXPECT_TRUE(log.Has("install", 4,
                                "Ending " + tools.ToolPath("hdiutil") + " attach " + image + " -mountpoint " +
                                    mountPoint + ": it ran past its bound of 200 ms"));
            EXPECT_TRUE(log.Has("install", 4, "Failed to mount \"" + mountPoint + "\" (returned -1)"));
        }
        // Recreated so UnmountDiskImage gets as far as umount instead of refusing a missing
        // folder.
        fs::create_directories(mountPoint);
        HangingTool hanging(tools, "umount", ignoresTerminate);
        EXPECT_TRUE(EndsPromptly([&] { UnmountDiskImage(mountPoint); }, [&] { hanging.Kill(); }));
        EXPECT_TRUE(hanging.RunIsGone());
        EXPECT_TRUE(log.Has("install", 4, "Could not unmount \"" + mountPoint + "\" (returned -1)"));
        // Removed so the next round's mount is not refused for an existing target.
        fs::remove_all(mountPoint);
    }
}

TEST_F(DiskImageTest, ImageThatTheToolCannotRead)
{
    dir.Write("Broken.dmg", "not an image");
    EXPECT_FALSE(MountDiskImage(dir.File("Broken.dmg"), mountPoint));
    // A failed mount leaves no mount point behind.
    EXPECT_FALSE(fs::exists(mountPoint));
}
} // namespace
