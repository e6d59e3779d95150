/*
 * Checks the download queue as listeners use it. A product launched while another is downloading
 * waits in WaitingForOtherDownloads and starts when its turn comes, with at most one download in
 * progress at once. The tests cover several cases: recomputing a waiting product keeps it queued,
 * and a launch refused on its own is also refused behind another download. A relaunch from a
 * completion event queues behind waiting products. A shared component installed by one product
 * spares the queued ones only when that install succeeded. The constructor rebuilds the manager
 * through Remake(1).
 */
#include "tests/updatemanager/manager/StateMachineFixture.h"

#include "tests/updatemanager/installation/ZipBuilder.h"
#include "updatemanager/src/records/ProductState.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <tuple>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;
using Lines = std::vector<std::string>;

const ProductKey kA("A", "soft");
const ProductKey kB("B", "soft");
// This is large enough that a stall partway through leaves a download paused rather than finished.
constexpr std::size_t kFileSize = 200000;

// Downloads that go through the queue, one at a time, while the manager is used as its listeners use it.
class QueueModeTest : public StateMachineTest
{
protected:
    QueueModeTest() { Remake(1); }

    // Publishes an installer of kFileSize pattern bytes for each SKU, then registers it.
    void PublishAndRegister(const std::vector<std::string>& skus)
    {
        for (const std::string& sku : skus)
        {
            Publish(sku, sku + ".dmg", PatternBytes(kFileSize));
            manager->AddProduct(Product(sku));
        }
    }

    // An archive holding Shared/s.txt with the text "shared", which is what a good shared
    // component installs.
    static std::string Shared() { return ZipBuilder().File("Shared/s.txt", "shared").Bytes(); }

    // Registers `sku` with its components, installed one by one: the shared component "s" (its ".info" file lies in
    // the shared folder, of an older hash), of `shared` as its archive, and "x", its own.
    void OfferSharedComponent(const std::string& sku, const std::string& shared)
    {
        // The shared info file holds hash old while the offer says hs, so s is not up to date and
        // is flagged shared.
        dir.Write("ProgramData/Brivane/Shared/Install/s.info", "1.0\nold\n");
        std::string components;
        for (const auto& [kind, hash, content] : {std::tuple<std::string, std::string, std::string>{"s", "hs", shared},
                                                  {"x", "force", ZipBuilder().File(sku + "/x.txt", sku).Bytes()}})
        {
            std::string name = sku + "/" + kind + ".zip";
            server->AddFile(name, content);
            // The checksum is the MD5 of whatever content is served, kDamaged included.
            components += std::string(components.empty() ? "" : ", ") + R"({"name": ")" + kind + R"(", "kind": ")" +
                          kind + R"(", "hash": ")" + hash + R"(", "checksum": ")" + Md5Of(content) + R"(", "size": )" +
                          std::to_string(content.size()) + R"(, "permalink": ")" + server->FileUrl(name) + "\"}";
        }
        Publish(sku, sku + ".zip", "the whole installer", R"(, "components": [)" + components + "]");
        manager->AddProduct(Product(sku));
        // s comes first in the list, so front() is the shared component.
        ASSERT_TRUE(Info(sku).installer.GetComponents().front().sharedComponent);
    }

    // A damaged archive whose checksum is right.
    const std::string kDamaged = std::string(5000, 'z');
};

struct WaitingCase
{
    const char* name;
    std::function<void(UpdateManager&)> call;
};

TEST_P(QueueModeTest, AQueuedProductKeepsWaitingWhenItIsComputedAnew)
{
    PublishAndRegister({"A", "B"});
    // A's download runs until it is stopped.
    server->SetFault("/files/A.dmg", Failing(Fault::Kind::StallAfter, 98304, 1));
    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_TRUE(manager->LaunchDownload(kB, 0, "", ""));
    // B waits because A's stalled download is still under way.
    ASSERT_EQ(State("B"), ProductState::WaitingForOtherDownloads);
    // Each row recomputes B another way: a refresh, a second registration, or a pass over all
    // states.
    for (const WaitingCase& row : {WaitingCase{"Refresh", [](UpdateManager& m) { m.RefreshProduct(kB); }},
                                   WaitingCase{"Registration", [](UpdateManager& m) { m.AddProduct(Product("B")); }},
                                   WaitingCase{"Pass", [](UpdateManager& m) { m.UpdateProductStates(); }}})
    {
        SCOPED_TRACE(row.name);
        row.call(*manager);
        EXPECT_EQ(State("B"), ProductState::WaitingForOtherDownloads);
        // The queue keeps A ahead of B after each recomputation.
        EXPECT_EQ(QueuedKeys(), (Lines{"A", "B"}));
    }
    // Once A is paused and relaunched, both downloads finish and the queue empties.
    ASSERT_TRUE(manager->StopDownload(kA));
    ASSERT_TRUE(RunUntil([&] { return State("A") == ProductState::DownloadPaused; }));
    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_TRUE(RunUntil([&] { return State("B") == ProductState::InstallerAvailable; }));
    EXPECT_EQ(State("A"), ProductState::InstallerAvailable);
    EXPECT_EQ(QueuedKeys(), Lines{});
}

struct RefusedLaunchCase
{
    const char* name;
    int state; // B's state when its download is launched behind A's
};

TEST_P(QueueModeTest, ALaunchThatWouldBeRefusedIsRefusedAlsoBehindAnotherDownload)
{
    std::string archive = Archive();
    // Each row puts B in a state from which a launch is refused. The refusal must hold even where
    // B would only be queued behind A.
    for (const RefusedLaunchCase& row : {RefusedLaunchCase{"InstallAskedFor", ProductState::InstallerStart},
                                         RefusedLaunchCase{"UninstallAskedFor", ProductState::UninstallerStart},
                                         RefusedLaunchCase{"InstallFailed", ProductState::InstallError},
                                         RefusedLaunchCase{"Downloaded", ProductState::InstallerAvailable}})
    {
        SCOPED_TRACE(row.name);
        std::string sku = std::string("B") + row.name;
        ProductKey key(sku, "soft");
        Publish(sku, sku + ".zip", archive);
        PlaceConfirmedDownload(sku + ".zip", archive, Md5Of(archive));
        manager->AddProduct(Product(sku));
        ASSERT_EQ(State(sku), ProductState::InstallerAvailable);
        if (row.state == ProductState::InstallerStart)
            ASSERT_TRUE(manager->LaunchInstall(key, 0, "", dir.File(sku + "-Installed"), ""));
        else if (row.state != ProductState::InstallerAvailable)
            // No operation of the manager sets these: a user of the library, or a failed install, does.
            Info(sku).installer.SetState(row.state);
        // A's download runs until it is stopped.
        Publish("A", "A.dmg", PatternBytes(kFileSize));
        server->SetFault("/files/A.dmg", Failing(Fault::Kind::StallAfter, 98304, 1));
        manager->AddProduct(Product("A"));
        // A is launched with Force, and its stall keeps it under way while B is tried.
        ASSERT_TRUE(manager->LaunchDownload(kA, LaunchDownloadFlags::Force, "", ""));

        // B is refused: it is not queued and its state is left as it was set.
        EXPECT_FALSE(manager->LaunchDownload(key, 0, "", ""));
        EXPECT_EQ(State(sku), row.state);
        EXPECT_EQ(QueuedKeys(), Lines{"A"});
        // Cancelling A and clearing its fault leave a fresh A for the next row.
        ASSERT_TRUE(manager->CancelDownload(kA));
        server->SetFault("/files/A.dmg", Fault{});
    }
}

TEST_P(QueueModeTest, AListenerThatRelaunchesFromTheEndOfADownloadWaitsItsTurn)
{
    PublishAndRegister({"A", "B"});
    Journal journal(*manager);
    bool relaunched = false;
    journal.onProgress = [&](const DownloadProgressEvent& event)
    {
        if (event.completed && event.product == kA && !relaunched)
        {
            relaunched = true;
            // A is relaunched from inside its own completion event, while B is already waiting.
            EXPECT_TRUE(manager->LaunchDownload(kA, LaunchDownloadFlags::Force, "", ""));
        }
    };
    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_TRUE(manager->LaunchDownload(kB, 0, "", ""));
    int mostAtOnce = 0;
    ASSERT_TRUE(RunUntil(
        [&]
        {
            // Sampled on each poll, this counts how many of the two are downloading at that
            // moment.
            mostAtOnce = std::max(mostAtOnce, static_cast<int>(State("A") == ProductState::DownloadInProgress) +
                                                  static_cast<int>(State("B") == ProductState::DownloadInProgress));
            return relaunched && State("A") == ProductState::InstallerAvailable &&
                   State("B") == ProductState::InstallerAvailable;
        }));
    EXPECT_EQ(mostAtOnce, 1);
    // The relaunched A went behind B: A waits, B finishes, then A downloads again.
    EXPECT_EQ(WithoutProgress(journal.Condensed()),
              (Lines{"done A", "changed A waiting for other downloads", "done B", "changed B installer available",
                     "done A", "changed A installer available"}));
    EXPECT_EQ(QueuedKeys(), Lines{});
}

TEST_P(QueueModeTest, ASharedComponentCountsForTheQueuedProductsOnlyOnceInstalled)
{
    // A's archive of the shared component is damaged.
    ASSERT_NO_FATAL_FAILURE(OfferSharedComponent("A", kDamaged));
    ASSERT_NO_FATAL_FAILURE(OfferSharedComponent("B", Shared()));
    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_TRUE(manager->LaunchDownload(kB, 0, "", ""));
    // B is behind A in the queue, so B finishing means A has finished too.
    ASSERT_TRUE(RunUntil([&] { return State("B") == ProductState::InstallerAvailable; }));
    ASSERT_EQ(State("A"), ProductState::InstallerAvailable);

    Journal journal(*manager);
    std::string installedA = dir.File("InstalledA");
    std::string installedB = dir.File("InstalledB");
    ASSERT_TRUE(manager->LaunchInstall(kA, 0, "", installedA, ""));
    ASSERT_TRUE(RunUntil([&] { return journal.finished.size() == 1; }));
    // The damaged shared archive makes A's install fail.
    EXPECT_EQ(State("A"), ProductState::InstallError);
    ASSERT_TRUE(manager->LaunchInstall(kB, 0, "", installedB, ""));
    ASSERT_TRUE(RunUntil([&] { return journal.finished.size() == 2; }));

    // A's failed install does not count for B. Ranges records one entry for B's shared archive, so
    // B fetches s itself and installs it along with x.
    EXPECT_EQ(Ranges("B/s.zip"), Lines{""});
    EXPECT_NE(std::find(journal.lines.begin(), journal.lines.end(), "changed B install complete"), journal.lines.end());
    EXPECT_EQ(ReadWholeFile(installedB + "/Shared/s.txt"), "shared");
    EXPECT_EQ(ReadWholeFile(installedB + "/B/x.txt"), "B");
}

struct SharedInstallCase
{
    const char* name;
    bool installed; // A's install of the shared component installs it (else its archive is damaged)
};

TEST_P(QueueModeTest, AnInstallOfASharedComponentCountsForTheProductsQueuedMeanwhileOnlyWhenItInstalledIt)
{
    // Installed: A's successful install of s counts for B, which was queued meanwhile. Failed: it
    // does not.
    for (const SharedInstallCase& row : {SharedInstallCase{"Installed", true}, SharedInstallCase{"Failed", false}})
    {
        SCOPED_TRACE(row.name);
        std::string a = std::string("A") + row.name;
        std::string b = std::string("B") + row.name;
        std::string c = std::string("C") + row.name;
        ASSERT_NO_FATAL_FAILURE(OfferSharedComponent(a, row.installed ? Shared() : kDamaged));
        ASSERT_NO_FATAL_FAILURE(OfferSharedComponent(b, Shared()));
        // C's download runs until it is cancelled; B waits behind it while A, outside the queue, is installed.
        Publish(c, c + ".dmg", PatternBytes(kFileSize));
        server->SetFault("/files/" + c + ".dmg", Failing(Fault::Kind::StallAfter, 98304, 1));
        manager->AddProduct(Product(c));
        ASSERT_TRUE(manager->LaunchDownload(ProductKey(c, "soft"), 0, "", ""));
        // A skips the queue and downloads while C holds it.
        ASSERT_TRUE(manager->LaunchDownload(ProductKey(a, "soft"), LaunchDownloadFlags::BypassQueue, "", ""));
        ASSERT_TRUE(manager->LaunchDownload(ProductKey(b, "soft"), 0, "", ""));
        ASSERT_TRUE(RunUntil([&] { return State(a) == ProductState::InstallerAvailable; }));
        Journal journal(*manager);
        ASSERT_TRUE(manager->LaunchInstall(ProductKey(a, "soft"), 0, "", dir.File(a + "-Installed"), ""));
        ASSERT_TRUE(RunUntil([&] { return journal.finished.size() == 1; }));
        // A's install finishing does not release B, which still waits behind C.
        EXPECT_EQ(State(b), ProductState::WaitingForOtherDownloads);

        // Cancelling C lets B download.
        ASSERT_TRUE(manager->CancelDownload(ProductKey(c, "soft")));
        ASSERT_TRUE(RunUntil([&] { return State(b) == ProductState::InstallerAvailable; }));
        std::string installedB = dir.File(b + "-Installed");
        ASSERT_TRUE(manager->LaunchInstall(ProductKey(b, "soft"), 0, "", installedB, ""));
        ASSERT_TRUE(RunUntil([&] { return journal.finished.size() == 2; }));
        EXPECT_NE(std::find(journal.lines.begin(), journal.lines.end(), "changed " + b + " install complete"),
                  journal.lines.end());
        // When A installed s, B never requests its shared archive, and its install has no
        // Shared/s.txt. When A failed, B fetches and installs s itself.
        EXPECT_EQ(Ranges(b + "/s.zip"), row.installed ? Lines{} : Lines{""});
        EXPECT_EQ(std::filesystem::exists(installedB + "/Shared/s.txt"), !row.installed);
        EXPECT_EQ(ReadWholeFile(installedB + "/" + b + "/x.txt"), b);
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, QueueModeTest, testing::Values(Scheme::Http, Scheme::Https),
                         [](const testing::TestParamInfo<Scheme>& info) { return SchemeName(info.param); });
} // namespace
