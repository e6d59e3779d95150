/*
 * Checks that two UpdateManager objects in one process, sharing the single install thread, each
 * collect only the installs they handed to it. The first manager downloads "A" and hands its
 * install over; the second, with its own download folder, must see none of it. When either manager
 * is destroyed, the other's installs are still reported once through ProcessCompletedInstalls.
 */
#include "tests/updatemanager/manager/StateMachineFixture.h"

#include "updatemanager/src/installation/InstallThread.h"
#include "updatemanager/src/records/ProductState.h"

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;
using Lines = std::vector<std::string>;

const ProductKey kA("A", "soft");

// Two managers of one process, which share its install thread; both know "A".
class InstallCollectionTest : public StateMachineTest
{
protected:
    // other is a member with an initializer, so it exists before this body runs; the base
    // fixture's server is built before it, because base classes are initialized before members.
    InstallCollectionTest()
    {
        Publish("A", "Setup.zip", Archive());
        other->SetDownloadRoot(dir.File("other-downloads"));
        other->AddProduct(Product("A"));
    }

    // Downloads "A" with the first manager and hands its install over, until the install thread has finished it.
    void HandOverAnInstall()
    {
        manager->AddProduct(Product("A"));
        ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
        ASSERT_TRUE(RunUntil([&] { return State() == ProductState::InstallerAvailable; }));
        ASSERT_TRUE(manager->LaunchInstall(kA, 0, "", dir.File("Installed"), ""));
        // This pass hands the launched install to the install thread; the wait ends only when the
        // thread holds its result, not yet collected.
        manager->UpdateProductStates();
        ASSERT_TRUE(WaitFor([] { return InstallThread::GetInstance()->HasResult(); }));
    }

    std::unique_ptr<UpdateManager> other =
        std::make_unique<UpdateManager>("", server->BaseUrl(), "mac", 0, UpdateManager::Parameters{});
};

TEST_P(InstallCollectionTest, EachManagerCollectsOnlyItsOwnInstalls)
{
    ASSERT_NO_FATAL_FAILURE(HandOverAnInstall());

    Journal othersJournal(*other);
    other->ProcessCompletedInstalls();
    other->UpdateProductStates();
    EXPECT_EQ(othersJournal.lines, Lines{});
    // Until the first manager collects, "A" reads update needed to the second manager and install
    // in progress to the first.
    EXPECT_EQ(other->GetProductState(kA), ProductState::UpdateNeeded);
    EXPECT_EQ(manager->GetProductState(kA), ProductState::InstallInProgress);

    Journal journal(*manager);
    manager->ProcessCompletedInstalls();
    EXPECT_EQ(journal.lines, (Lines{"changed A install complete", "finished A failed"}));
    EXPECT_EQ(manager->GetProductState(kA), ProductState::InstallerAvailable);
    // Collection happens once: after the first manager takes its result, the second still gets
    // nothing.
    other->ProcessCompletedInstalls();
    EXPECT_EQ(othersJournal.lines, Lines{});
}

TEST_P(InstallCollectionTest, AManagerThatGoesLeavesTheInstallsOfAnotherWithTheInstallThread)
{
    ASSERT_NO_FATAL_FAILURE(HandOverAnInstall());

    // Destroying the second manager must not take the first manager's finished result out of the
    // shared thread.
    other.reset();
    Journal journal(*manager);
    manager->ProcessCompletedInstalls();
    EXPECT_EQ(journal.lines, (Lines{"changed A install complete", "finished A failed"}));
    EXPECT_EQ(manager->GetProductState(kA), ProductState::InstallerAvailable);
}

TEST_P(InstallCollectionTest, AManagerThatGoesWithItsOwnInstallsLeavesAnothersToBeCollected)
{
    ASSERT_NO_FATAL_FAILURE(HandOverAnInstall());
    ASSERT_TRUE(other->LaunchDownload(kA, 0, "", ""));
    ASSERT_TRUE(WaitFor(
        [&]
        {
            other->UpdateProductStates();
            return other->GetProductState(kA) == ProductState::InstallerAvailable;
        }));
    ASSERT_TRUE(other->LaunchInstall(kA, 0, "", dir.File("OtherInstalled"), ""));
    other->UpdateProductStates();
    ASSERT_EQ(other->GetProductState(kA), ProductState::InstallInProgress);

    // The thread goes with the first manager, whose finished install it still holds, and the second's with it.
    manager.reset();
    // The journal watches only the second manager, and the loop keeps passing until that manager
    // reports its install finished.
    Journal journal(*other);
    EXPECT_TRUE(WaitFor(
        [&]
        {
            other->UpdateProductStates();
            other->ProcessCompletedInstalls();
            return !journal.finished.empty();
        }));
    ASSERT_EQ(journal.finished.size(), 1u);
    EXPECT_FALSE(journal.finished[0].success);
    // Whether or not the thread ran the install before it stopped, the product may be installed again.
    int state = other->GetProductState(kA);
    EXPECT_TRUE(state == ProductState::InstallError || state == ProductState::InstallerAvailable) << state;
    EXPECT_TRUE(other->LaunchInstall(kA, 0, "", dir.File("OtherInstalled"), ""));
}

INSTANTIATE_TEST_SUITE_P(Schemes, InstallCollectionTest, testing::Values(Scheme::Http, Scheme::Https),
                         [](const testing::TestParamInfo<Scheme>& info) { return SchemeName(info.param); });
} // namespace
