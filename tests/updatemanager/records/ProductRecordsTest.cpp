/*
 * Tests the product records. It covers the state texts and state-range predicates, the ordering of
 * ProductKey, and the ProductDescription constructors. It also covers how FindUninstaller picks an
 * uninstaller from the listed paths and the installed version. UninstallerTest gives each
 * description two uninstaller paths in a temporary directory, and each test creates only the files
 * it needs.
 */
#include "updatemanager/src/records/ProductDescription.h"
#include "updatemanager/src/records/ProductState.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using namespace Brivane::UpdateManager;
using Brivane::Testing::TempDir;

TEST(ProductStateTest, Texts)
{
    EXPECT_EQ(ProductStateText(ProductState::Unknown), "unknown");
    EXPECT_EQ(ProductStateText(ProductState::WaitingForOtherDownloads), "waiting for other downloads");
    EXPECT_EQ(ProductStateText(ProductState::InstallerAvailable), "installer available");
    EXPECT_EQ(ProductStateText(ProductState::UninstallComplete), "uninstall complete");
    EXPECT_EQ(ProductStateText(ProductState::Error), "error");
    // Any value outside the enum, including negative ones, gets one fallback text instead of
    // failing.
    for (int outside : {17, -1, 1000})
        EXPECT_EQ(ProductStateText(outside), "<error state unknown>") << outside;
}

TEST(ProductStateTest, Predicates)
{
    // Running from -1 to 17 covers both ends of every range. Download states are 4 to 7, install
    // states 9 to 11, and uninstall states 13 to 15.
    for (int state = -1; state <= 17; ++state)
    {
        SCOPED_TRACE(state);
        EXPECT_EQ(IsDownloadState(state), state >= 4 && state <= 7);
        EXPECT_EQ(IsInstallState(state), state >= 9 && state <= 11);
        EXPECT_EQ(IsUninstallState(state), state >= 13 && state <= 15);
    }
}

TEST(ProductKeyTest, OrdersByKeyThenType)
{
    // Keys are compared as strings first, so "A" < "AB" and "" < "0". The type decides only when
    // the keys are equal, which is why the map keeps ("A","soft") and ("A","firmware") apart.
    EXPECT_LT(ProductKey("A", "z"), ProductKey("AB", "a"));
    EXPECT_LT(ProductKey("", "soft"), ProductKey("0", "a"));
    EXPECT_LT(ProductKey("A", "firmware"), ProductKey("A", "soft"));
    std::map<ProductKey, int> registry{{{"A", "soft"}, 1}, {{"A", "firmware"}, 2}};
    EXPECT_EQ(registry.size(), 2u);
    EXPECT_NE(ProductKey("A", "soft"), ProductKey("A", "firmware"));
    EXPECT_EQ(ProductKey("A", "soft"), ProductKey("A", "soft"));
}

TEST(ProductDescriptionTest, ConstructorsFillTheGivenFields)
{
    ProductDescription first("SKU", "soft", "Name", "0.0", "/dest");
    ProductDescription second(ProductKey("SKU", "soft"), "Name", "0.0", "/dest");
    EXPECT_EQ(first.key, second.key);
    EXPECT_EQ(second.installedVersion, "0.0");
    EXPECT_EQ(second.installDestination, "/dest");
    EXPECT_TRUE(second.getResources);
    EXPECT_FALSE(second.macArmPatchNeeded);
    EXPECT_TRUE(second.properties.empty());
}

class UninstallerTest : public testing::Test
{
protected:
    ProductDescription Description(const std::string& installed, const std::string& minimum)
    {
        ProductDescription description(ProductKey("SKU", "soft"), "Name", installed, "");
        description.uninstallerPaths = {dir.File("first"), dir.File("second")};
        description.uninstallerMinVersion = minimum;
        return description;
    }

    TempDir dir;
};

TEST_F(UninstallerTest, FirstExistingPathIsChosenAfresh)
{
    dir.Write("second", "");
    ProductDescription description = Description("1.0", "");
    description.FindUninstaller();
    EXPECT_TRUE(description.uninstallerAvailable);
    EXPECT_EQ(description.selectedUninstaller, 1u);
    EXPECT_EQ(description.GetSelectedUninstaller(), dir.File("second"));
    // FindUninstaller searches again on every call instead of keeping its last choice. After the
    // file is removed nothing is available, and the index goes back to 0.
    description.FindUninstaller();
    EXPECT_EQ(description.selectedUninstaller, 1u);

    std::filesystem::remove(dir.File("second"));
    description.FindUninstaller();
    EXPECT_FALSE(description.uninstallerAvailable);
    EXPECT_EQ(description.selectedUninstaller, 0u);
}

TEST_F(UninstallerTest, InstalledVersionMustAllowIt)
{
    dir.Write("first", "");
    struct Row
    {
        const char* installed;
        const char* minimum;
        bool available;
    };
    // An empty minimum accepts any installed version, even one that does not parse.
    // "not_installed" is refused, and so is an unparsable version whenever a minimum is set.
    for (Row row : {Row{"not_installed", "", false}, Row{"1.0", "2.0", false}, Row{"2.0", "2.0", true},
                    Row{"1.0", "", true}, Row{"garbage", "0.1", false}, Row{"garbage", "", true}})
    {
        SCOPED_TRACE(std::string(row.installed) + " / " + row.minimum);
        ProductDescription description = Description(row.installed, row.minimum);
        description.FindUninstaller();
        EXPECT_EQ(description.uninstallerAvailable, row.available);
    }
}

TEST_F(UninstallerTest, SelectedPathFallsBackToTheFirst)
{
    ProductDescription description = Description("1.0", "");
    // An index past the end falls back to the first path. With no paths at all the result is
    // empty.
    description.selectedUninstaller = 5;
    EXPECT_EQ(description.GetSelectedUninstaller(), dir.File("first"));
    description.uninstallerPaths.clear();
    EXPECT_EQ(description.GetSelectedUninstaller(), "");
}

TEST_F(UninstallerTest, PathThatCannotBeExaminedCountsAsAbsent)
{
    dir.Write("second", "");
    ProductDescription description = Description("1.0", "");
    // This 300-character name is expected to be impossible to examine. It counts as a missing
    // file, and the search moves on to the second path.
    description.uninstallerPaths = {dir.File(std::string(300, 'a')), dir.File("second")};
    description.FindUninstaller();
    EXPECT_TRUE(description.uninstallerAvailable);
    EXPECT_EQ(description.selectedUninstaller, 1u);
}
} // namespace
