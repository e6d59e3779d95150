#include "platform/standins/HelperBlessing.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/standins/MainBundle.h"

#include "tests/support/LocalServiceFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace
{
using namespace Brivane::Platform;
using Brivane::Testing::LocalServiceFolder;
using Brivane::Testing::TempDir;

const std::string kLabel = "com.Brivane.InstallHelper";

class HelperBlessingTest : public testing::Test
{
protected:
    HelperBlessingTest() { SetMainBundleResourcesFolderForTesting(bundle.Path().string()); }
    // Stops any blessed helper first, then puts the bundle folder and the authorization setting
    // back to their defaults, so the next test starts from the unset state that the default row of
    // the rights test relies on.
    ~HelperBlessingTest() override
    {
        StopBlessedHelper();
        SetMainBundleResourcesFolderForTesting("");
        SetAuthorizationGrantedForTesting(std::nullopt);
    }

    // Grants the right through the testing setting and copies it with interaction, extension and
    // pre-authorization allowed; a failed copy fails the test but still returns the authorization.
    std::unique_ptr<Authorization> Authorized()
    {
        SetAuthorizationGrantedForTesting(true);
        auto authorization = Authorization::Create();
        EXPECT_TRUE(authorization->CopyRights(BlessHelperRight, Authorization::InteractionAllowed |
                                                                    Authorization::ExtendRights |
                                                                    Authorization::PreAuthorize));
        return authorization;
    }

    LocalServiceFolder services;
    TempDir bundle;
};

TEST_F(HelperBlessingTest, RightsFollowTheSettingAndByDefaultOnlyRoot)
{
    const struct
    {
        std::optional<bool> setting;
        bool granted;
    } cases[] = {{true, true}, {false, false}, {std::nullopt, ::geteuid() == 0}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.setting ? (*row.setting ? "granted" : "denied") : "default");
        SetAuthorizationGrantedForTesting(row.setting);
        auto authorization = Authorization::Create();
        // Both the copy's result and a later Holds query must agree with the row, so a right that
        // is reported but not kept shows up.
        EXPECT_EQ(authorization->CopyRights(BlessHelperRight, 0), row.granted);
        EXPECT_EQ(authorization->Holds(BlessHelperRight), row.granted);
    }
}

TEST_F(HelperBlessingTest, BlessingNeedsTheRight)
{
    SetAuthorizationGrantedForTesting(false);
    auto authorization = Authorization::Create();
    // The result is ignored here; the denied setting leaves the right unheld, which is what
    // BlessHelper checks.
    authorization->CopyRights(BlessHelperRight, 0);
    std::string problem;
    EXPECT_FALSE(BlessHelper(kLabel, *authorization, problem));
    EXPECT_EQ(problem, "not authorized to install the helper");
}

TEST_F(HelperBlessingTest, BlessingFailsWhenTheBundleCarriesNoWorkingHelper)
{
    auto authorization = Authorized();
    std::string problem;
    EXPECT_FALSE(BlessHelper(kLabel, *authorization, problem));
    // The bundle folder starts empty, so this first attempt stops before any helper is started.
    EXPECT_EQ(problem, "the bundle carries no helper executable " + kLabel);

    // /bin/false is an executable that exits at once without serving the label's service, so
    // blessing gets past the executable check and fails on the answer instead.
    std::filesystem::create_symlink("/bin/false", bundle.File(kLabel));
    EXPECT_FALSE(BlessHelper(kLabel, *authorization, problem));
    EXPECT_EQ(problem, "the helper " + kLabel + " did not answer");
}

TEST(MainBundleTest, ResourcesAreBesideTheExecutableUnlessATestSaysOtherwise)
{
    // Without an override, the resources folder is "Resources" inside the folder that holds the
    // running executable.
    EXPECT_EQ(MainBundleResourcesFolder(), FolderOf(ExecutablePath()) + "/Resources");
    TempDir bundle;
    bundle.Write("InstallHelper-Info.plist", "<plist/>");
    SetMainBundleResourcesFolderForTesting(bundle.Path().string());
    EXPECT_EQ(FindMainBundleResource("InstallHelper-Info.plist"), bundle.File("InstallHelper-Info.plist"));
    EXPECT_EQ(FindMainBundleResource("Missing.plist"), std::nullopt);
    // A name with ".." is refused rather than resolved against the parent folder.
    EXPECT_EQ(FindMainBundleResource("../InstallHelper-Info.plist"), std::nullopt);
    // An empty folder restores the default lookup for later tests.
    SetMainBundleResourcesFolderForTesting("");
}
} // namespace
