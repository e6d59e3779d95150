/*
 * Drives installs the way the manager's window would, against a test server over HTTP and HTTPS. A
 * product is published and downloaded until its installer is available; LaunchInstall is accepted,
 * the install runs on a later pass, and a Journal records the change and finished events. The
 * cases cover what may come between a launch and its pass, a relaunch made from the event of a
 * failed install, component installs, failed steps that stay failures when a rescan finds the
 * product up to date, and a cancel that withdraws a launched install.
 */
#include "tests/updatemanager/manager/StateMachineFixture.h"

#include "updatemanager/src/records/ProductState.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <tuple>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Installs launched and collected as the window drives them: what runs, and what the manager reports of it.
class InstallDrivingTest : public StateMachineTest
{
protected:
    // Publishes `sku` as a ZIP archive and downloads it, until the product reads "installer available".
    void Download(const std::string& sku)
    {
        // The archive is kept so a test can put the same bytes back after damaging the downloaded
        // file.
        archive = Archive();
        Publish(sku, sku + ".zip", archive);
        manager->AddProduct(Product(sku));
        ASSERT_TRUE(manager->LaunchDownload(ProductKey(sku, "soft"), 0, "", ""));
        ASSERT_TRUE(RunUntil([&] { return State(sku) == ProductState::InstallerAvailable; }));
    }

    // Counts log messages equal to message in full, so a test can check that an outcome was logged
    // exactly once.
    int Count(const std::string& message) const
    {
        int count = 0;
        for (const std::string& logged : log.Messages())
            count += logged == message ? 1 : 0;
        return count;
    }

    std::string archive;
};

struct LaunchedInstallCase
{
    const char* name;
    // What comes between an accepted LaunchInstall and the next pass.
    std::function<void(UpdateManager&, const ProductKey&)> meanwhile;
};

TEST_P(InstallDrivingTest, AnAcceptedInstallRunsWhateverComesBeforeTheNextPass)
{
    // Each row uses its own sku, so one manager holds every row's product without their downloads
    // or installs meeting.
    for (const LaunchedInstallCase& row :
         {
             LaunchedInstallCase{"Refresh", [](UpdateManager&m, const ProductKey&key) { m.RefreshProduct(key); }},
             LaunchedInstallCase{"Registration", [](UpdateManager&m, const ProductKey&key)
                                 { m.AddProduct(ProductDescription(key, "", "0.0", "")); }},
             LaunchedInstallCase{"RefusedDownloadLaunch", [](UpdateManager&m, const ProductKey&key)
                                 { EXPECT_FALSE(m.LaunchDownload(key, 0, "", "")); }},
         })
    {
        SCOPED_TRACE(row.name);
        std::string sku = std::string("Launched") + row.name;
        ProductKey key(sku, "soft");
        ASSERT_NO_FATAL_FAILURE(Download(sku));
        std::string installed = dir.File(sku + "-Installed");
        ASSERT_TRUE(manager->LaunchInstall(key, 0, "", installed, ""));
        row.meanwhile(*manager, key);
        // Until the next pass the launch stays in installer start: a refresh, a new AddProduct of
        // the same key and a refused LaunchDownload all leave it there.
        EXPECT_EQ(State(sku), ProductState::InstallerStart);

        Journal journal(*manager);
        // The journal is made after the launch, so its lines start with install in progress from
        // the pass.
        ASSERT_TRUE(RunUntil([&] { return !journal.finished.empty(); }));
        EXPECT_EQ(journal.Condensed(), (Lines{"changed " + sku + " install in progress",
                                              "changed " + sku + " install complete", "finished " + sku + " failed"}));
        // The info.json read here shows that the archive was extracted into the install folder.
        EXPECT_EQ(ReadWholeFile(installed + "/Tone Bench/info.json"), R"({"version": "2.0"})");
    }
}

TEST_P(InstallDrivingTest, AnInstallLaunchedFromTheEventOfAFailedOneRuns)
{
    ASSERT_NO_FATAL_FAILURE(Download("A"));
    std::string download = InDownloads("A.zip");
    // Other bytes of the same size: the confirm file still vouches for the file, its checksum does not.
    dir.Write("downloads/A.zip", std::string(archive.size(), 'x'));
    std::string installed = dir.File("Installed");
    Journal journal(*manager);
    // The guard lets only the first install error relaunch; at that moment the first run's
    // finished event has not come yet, so the new launch is made while the failed one is still
    // being reported.
    journal.onChanged = [&](const ProductKey& key, int state)
    {
        if (state != ProductState::InstallError || !journal.finished.empty())
            return;
        // As a user who puts the right file back and tries again.
        dir.Write("downloads/A.zip", archive);
        EXPECT_TRUE(manager->LaunchInstall(key, 0, "", installed, ""));
    };
    ASSERT_TRUE(manager->LaunchInstall(ProductKey("A", "soft"), 0, "", installed, ""));
    ASSERT_TRUE(RunUntil([&] { return journal.finished.size() == 2; }));

    // Both runs report in order, each with its own finished event; the second run, with the right
    // bytes back, ends in install complete.
    EXPECT_EQ(journal.Condensed(),
              (Lines{"changed A install in progress", "changed A install error", "finished A failed",
                     "changed A install in progress", "changed A install complete", "finished A failed"}));
    // Each status is logged once, so the failed run is not logged again when the relaunch follows
    // it.
    EXPECT_EQ(Count("Installation of Tone Bench" + download + " complete with status install error"), 1);
    EXPECT_EQ(Count("Installation of Tone Bench" + download + " complete with status install complete"), 1);
    EXPECT_EQ(ReadWholeFile(installed + "/Tone Bench/info.json"), R"({"version": "2.0"})");
}

struct ModeCase
{
    const char* name;
    std::string firstHash;     // the server's hash of the first component
    std::string installedHash; // the hash its ".info" file holds ("" for no file)
};

TEST_P(InstallDrivingTest, TheUpdatersFlowInstallsWhatItDownloaded)
{
    // In UnusedComponent no core.info exists; in InstalledComponent core.info holds 1.0 and then
    // h1, the hash the server gives core.
    for (const ModeCase& row : {ModeCase{"UnusedComponent", "unused", ""}, ModeCase{"InstalledComponent", "h1", "h1"}})
    {
        SCOPED_TRACE(row.name);
        std::string sku = row.name;
        ProductKey key(sku, "soft");
        std::string components;
        for (const std::string& kind : {std::string("core"), std::string("fx")})
        {
            std::string content = PatternBytes(1000);
            server->AddFile(sku + "/" + kind + ".zip", content);
            // Each component entry carries its kind, hash, MD5 of its bytes, size and link, and
            // the entries are joined by commas into the list that Publish adds to the product.
            components += std::string(components.empty() ? "" : ", ") + R"({"name": ")" + kind + R"(", "kind": ")" +
                          kind + R"(", "hash": ")" + (kind == "core" ? row.firstHash : "h2") + R"(", "checksum": ")" +
                          Md5Of(content) + R"(", "size": 1000, "permalink": ")" +
                          server->FileUrl(sku + "/" + kind + ".zip") + "\"}";
        }
        archive = Archive();
        Publish(sku, sku + ".zip", archive, R"(, "components": [)" + components + "]");
        ProductDescription local = Product(sku);
        // Setting prefsPath places the core.info written below under the product's prefs folder.
        local.prefsPath = dir.File(sku + "-Prefs/Tone Bench/");
        if (!row.installedHash.empty())
            dir.Write(sku + "-Prefs/Tone Bench/Install/core.info", "1.0\n" + row.installedHash + "\n");
        manager->AddProduct(local);

        // As the window does: a forced download, then a silent install once the installer is available.
        std::string installed = dir.File(sku + "-Installed");
        Journal journal(*manager);
        journal.onChanged = [&](const ProductKey& changed, int state)
        {
            // Only an installer-available change that comes before any finished event launches the
            // install, with flags 1.
            if (state == ProductState::InstallerAvailable && journal.finished.empty())
            {
                EXPECT_TRUE(manager->LaunchInstall(changed, 1, "", installed, ""));
            }
        };
        ASSERT_TRUE(manager->LaunchDownload(key, LaunchDownloadFlags::Force, "", ""));
        ASSERT_TRUE(RunUntil([&] { return !journal.finished.empty(); }));
        Lines lines = journal.Condensed();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "changed " + sku + " install complete"), lines.end());
        EXPECT_EQ(ReadWholeFile(installed + "/Tone Bench/info.json"), R"({"version": "2.0"})");
        // For both rows the test expects Ranges to report nothing for core.zip.
        EXPECT_EQ(Ranges(sku + "/core.zip"), Lines{});
    }
}

TEST_P(InstallDrivingTest, ARetriedComponentInstallRunsWhatFailed)
{
    // Core is installed; the archive of Effects is damaged, its checksum right.
    std::string core = Archive();
    // The fx bytes cannot be unzipped, but its checksum is taken from those same bytes, so the
    // file passes the download check and fails only at extraction.
    std::string effects(5000, 'z');
    std::string components;
    for (const auto& [kind, hash, content] :
         {std::tuple<std::string, std::string, std::string>{"core", "force", core}, {"fx", "h2", effects}})
    {
        server->AddFile(kind + ".zip", content);
        components += std::string(components.empty() ? "" : ", ") + R"({"name": ")" + kind + R"(", "kind": ")" + kind +
                      R"(", "hash": ")" + hash + R"(", "checksum": ")" + Md5Of(content) + R"(", "size": )" +
                      std::to_string(content.size()) + R"(, "permalink": ")" + server->FileUrl(kind + ".zip") + "\"}";
    }
    Publish("A", "A.zip", Archive(), R"(, "components": [)" + components + "]");
    manager->AddProduct(Product("A"));
    ASSERT_TRUE(manager->LaunchDownload(ProductKey("A", "soft"), 0, "", ""));
    ASSERT_TRUE(RunUntil([&] { return State() == ProductState::InstallerAvailable; }));
    std::string installed = dir.File("Installed");
    Journal journal(*manager);
    ASSERT_TRUE(manager->LaunchInstall(ProductKey("A", "soft"), 0, "", installed, ""));
    ASSERT_TRUE(RunUntil([&] { return journal.finished.size() == 1; }));
    // The first run installs core and then stops at fx: the error names fx.zip, and core's
    // info.json is in place.
    ASSERT_EQ(State(), ProductState::InstallError);
    EXPECT_EQ(Info("A").installer.GetErrorText(), "Unzip failed " + InDownloads("fx.zip") + "\n");
    ASSERT_TRUE(fs::exists(installed + "/Tone Bench/info.json"));
    // Removing the install folder shows whether the retry runs core again, since a rerun would
    // bring the folder back.
    fs::remove_all(installed);

    ASSERT_TRUE(manager->LaunchInstall(ProductKey("A", "soft"), 0, "", installed, ""));
    ASSERT_TRUE(RunUntil([&] { return journal.finished.size() == 2; }));
    EXPECT_EQ(State(), ProductState::InstallError);
    EXPECT_EQ(Info("A").installer.GetErrorText(), "Unzip failed " + InDownloads("fx.zip") + "\n");
    EXPECT_FALSE(journal.finished.back().success);
    EXPECT_FALSE(fs::exists(installed)) << "core, installed before, is not run again";
}

struct FailedStepCase
{
    const char* name;
    bool uninstall; // else an install whose archive cannot be extracted
    std::string logged;
};

TEST_P(InstallDrivingTest, AFailedStepIsNoSuccessWhateverTheRescanSays)
{
    for (const FailedStepCase& row :
         {FailedStepCase{"Uninstall", true, "Uninstallation ofTone Bench complete with status uninstall in progress"},
          FailedStepCase{"Install", false, "Installation of Tone Bench{D} complete with status error"}})
    {
        SCOPED_TRACE(row.name);
        // Each row uses its own sku, scanner definition and manager.
        std::string sku = std::string("Failed") + row.name;
        ProductKey key(sku, "soft");
        // The scanner finds the server's version installed.
        std::string installed = dir.File(sku + "-Installed");
        dir.Write(sku + "-Installed/Tone Bench/info.json", R"({"version": "2.0"})");
        // The scanner rule reads the version from info.json in the install folder, which already
        // holds 2.0, so a refresh reads the product as up to date.
        std::string definition = dir.Write(sku + ".json", R"({"scanner": [{"sku": ")" + sku +
                                                              R"(", "name": "Tone Bench", "rules": [{"json": ")" +
                                                              installed + R"(/Tone Bench/info.json"}]}]})");
        // A damaged archive whose checksum is right.
        Publish(sku, sku + ".zip", std::string(5000, 'z'));
        // Remake builds a new manager with this scanner definition, so the Journal below is made
        // after it in order to watch the new manager.
        Remake(0, definition);
        manager->AddProduct(Product(sku));
        ASSERT_TRUE(manager->RefreshProduct(key));
        ASSERT_EQ(State(sku), ProductState::UpToDate);

        Journal journal(*manager);
        if (row.uninstall)
        {
            // No operation asks for an uninstall: a user of the library sets it.
            Info(sku).installer.SetState(ProductState::UninstallerStart);
        }
        else
        {
            // The install is launched from the installer-available event of a forced download, as
            // the window does.
            journal.onChanged = [&](const ProductKey& changed, int state)
            {
                if (state == ProductState::InstallerAvailable)
                {
                    EXPECT_TRUE(manager->LaunchInstall(changed, 0, "", installed, ""));
                }
            };
            ASSERT_TRUE(manager->LaunchDownload(key, LaunchDownloadFlags::Force, "", ""));
        }
        ASSERT_TRUE(RunUntil([&] { return !journal.finished.empty(); }));
        // The rescan still finds 2.0, so the state returns to up to date, yet the finished event
        // must report failure and the log must record the failed status.
        EXPECT_EQ(State(sku), ProductState::UpToDate);
        ASSERT_EQ(journal.finished.size(), 1u);
        EXPECT_FALSE(journal.finished[0].success);
        EXPECT_EQ(journal.finished[0].isUninstall, row.uninstall);
        std::string logged = row.logged;
        // {D} marks where the expected message holds the path of the downloaded archive.
        if (logged.find("{D}") != std::string::npos)
            logged.replace(logged.find("{D}"), 3, InDownloads(sku + ".zip"));
        EXPECT_TRUE(log.Has("update_manager", LogLevel::Notice, logged));
        EXPECT_TRUE(log.Has("update_manager", LogLevel::Notice,
                            "Install of product 'soft/" + sku + "' failed or was cancelled"));
    }
}

TEST_P(InstallDrivingTest, ACancelWithdrawsTheInstallAskedFor)
{
    ASSERT_NO_FATAL_FAILURE(Download("A"));
    ASSERT_TRUE(manager->LaunchInstall(ProductKey("A", "soft"), 0, "", dir.File("Installed"), ""));
    // Cancelling before any pass withdraws the accepted install: the state falls back to update
    // needed, a pass starts nothing, and the downloaded archive is deleted.
    EXPECT_TRUE(manager->CancelDownload(ProductKey("A", "soft")));
    EXPECT_EQ(State(), ProductState::UpdateNeeded);
    manager->UpdateProductStates();
    EXPECT_EQ(State(), ProductState::UpdateNeeded);
    EXPECT_FALSE(fs::exists(InDownloads("A.zip")));
}

INSTANTIATE_TEST_SUITE_P(Schemes, InstallDrivingTest, testing::Values(Scheme::Http, Scheme::Https),
                         [](const testing::TestParamInfo<Scheme>& info) { return SchemeName(info.param); });
} // namespace
