/*
 * Checks that empty install tool settings fall back to the system defaults, and that the attach,
 * forced unmount and open-and-wait calls render as the expected command lines.
 */
#include "platform/standins/InstallTools.h"

#include <gtest/gtest.h>

namespace
{
using namespace Brivane::Platform;

TEST(InstallToolsTest, SystemDefaultsAndCalls)
{
    // Empty settings select every default, including the mount point base.
    SetInstallToolSettingsForTesting({});
    EXPECT_EQ(CurrentInstallToolSettings().mountPointBase, "/Volumes/updatemanager");
    EXPECT_EQ(AttachDiskImageCall("/tmp/i.dmg", "/Volumes/updatemanager").Text(),
              "/usr/bin/hdiutil attach /tmp/i.dmg -mountpoint /Volumes/updatemanager");
    EXPECT_EQ(ForceUnmountCall("/Volumes/updatemanager-1").Text(), "umount -f /Volumes/updatemanager-1");
    EXPECT_EQ(OpenAndWaitCall("/tmp/i.pkg").Text(), "/usr/bin/open -W /tmp/i.pkg");
}
} // namespace
