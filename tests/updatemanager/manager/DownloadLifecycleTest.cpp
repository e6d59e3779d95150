/*
 * Runs the update manager against a test server, over HTTP and over HTTPS, through downloads that
 * finish, stall, are cancelled, or whose links or files change. Each test publishes releases, adds
 * products and launches downloads. It then waits with RunUntil, or runs passes with
 * UpdateProductStates. Finally it checks the product's state, the journal of reported events, the
 * log, and the files left in the downloads folder. Several tests loop over rows and start each row
 * again with Remake.
 */
#include "tests/updatemanager/manager/StateMachineFixture.h"

#include "tests/server/ServerSetup.h"
#include "updatemanager/src/records/ProductState.h"

#include <algorithm>
#include <filesystem>
#include <tuple>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const ProductKey kA("A", "soft");
constexpr std::size_t kFileSize = 200000;

// Whether the journal recorded exactly this line.
bool HasLine(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Downloads that end, are cancelled or move while the manager goes on: what lies on disk and what the product says.
using DownloadLifecycleTest = StateMachineTest;

struct QueueOrderCase
{
    const char* name;
    // Six rows cover every order of the three keys in the names, so the head lands before, between
    // or after the other two downloads.
    std::string slow, waiting, head; // the running download, the one queued behind it, the one launched to the head
};

TEST_P(DownloadLifecycleTest, AHeadLaunchThatEndsBeforeAPassSawThePauseLetsThePausedDownloadResume)
{
    for (const QueueOrderCase& row :
         {QueueOrderCase{"HeadFirst", "K2", "K3", "K1"}, QueueOrderCase{"HeadFirstWaitingBetween", "K3", "K2", "K1"},
          QueueOrderCase{"HeadBetween", "K1", "K3", "K2"}, QueueOrderCase{"HeadBetweenWaitingFirst", "K3", "K1", "K2"},
          QueueOrderCase{"HeadLast", "K1", "K2", "K3"}, QueueOrderCase{"HeadLastWaitingFirst", "K2", "K1", "K3"}})
    {
        SCOPED_TRACE(row.name);
        // Products of their own for each row, in the key order of the row.
        const std::string slow = std::string(row.name) + row.slow;
        const std::string waiting = std::string(row.name) + row.waiting;
        const std::string head = std::string(row.name) + row.head;
        Remake(1);
        Publish(slow, slow + ".dmg", PatternBytes(kFileSize));
        Publish(waiting, waiting + ".dmg", PatternBytes(kFileSize));
        // Only 1000 bytes, so the head download ends quickly.
        Publish(head, head + ".dmg", PatternBytes(1000));
        for (const std::string& sku : {slow, waiting, head})
            manager->AddProduct(Product(sku));
        // The slow download stalls once it has sent 98304 bytes.
        server->SetFault("/files/" + slow + ".dmg", Failing(Fault::Kind::StallAfter, 98304, 1));
        Journal journal(*manager);
        ASSERT_TRUE(manager->LaunchDownload(ProductKey(slow, "soft"), 0, "", ""));
        ASSERT_TRUE(manager->LaunchDownload(ProductKey(waiting, "soft"), 0, "", ""));
        // Waits until progress reaches 0.49152, which is 98304 / 200000, so the slow download has
        // reached its stall.
        ASSERT_TRUE(RunUntil([&] { return !journal.progress.empty() && journal.progress.back().progress >= 0.49152; }));

        // Launching to the head pauses the running slow download.
        ASSERT_TRUE(manager->LaunchDownload(ProductKey(head, "soft"), LaunchDownloadFlags::QueueHead, "", ""));
        ASSERT_EQ(WaitForDownloaderEnd(head), DownloadStatus::Complete);
        // This is the first pass after the head has ended, and it never saw the pause: the slow
        // download is running again and still holds the queue ahead of the waiting one.
        manager->UpdateProductStates();
        EXPECT_EQ(State(head), ProductState::InstallerAvailable);
        EXPECT_EQ(State(slow), ProductState::DownloadInProgress);
        EXPECT_EQ(QueuedKeys(), (Lines{slow, waiting}));

        ASSERT_TRUE(RunUntil([&] { return State(waiting) == ProductState::InstallerAvailable; }));
        EXPECT_EQ(State(slow), ProductState::InstallerAvailable);
        EXPECT_EQ(QueuedKeys(), Lines{});
        // The first request asks for no range. The resumed one starts at 65536, below the 98304
        // bytes that were sent before the stall.
        EXPECT_EQ(Ranges(slow + ".dmg"), (Lines{"", "bytes=65536-"}));
        // The resumed bytes join the first ones into the whole published file.
        EXPECT_TRUE(ReadWholeFile(InDownloads(slow + ".dmg")) == PatternBytes(kFileSize));
    }
}

TEST_P(DownloadLifecycleTest, ACancelAfterTheWorkerEndedIsNeverReportedAsADownload)
{
    Publish("A", "Setup.dmg", PatternBytes(kFileSize));
    manager->AddProduct(Product("A"));
    Journal journal(*manager);
    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_EQ(WaitForDownloaderEnd(), DownloadStatus::Complete);

    EXPECT_TRUE(manager->CancelDownload(kA));
    // Three passes, so that a download that had already completed cannot show up late.
    for (int pass = 0; pass < 3; ++pass)
        manager->UpdateProductStates();
    EXPECT_EQ(State(), ProductState::UpdateNeeded);
    // Neither a "done" nor an installer-available line was reported for the cancelled download.
    EXPECT_FALSE(HasLine(journal.lines, "done A"));
    EXPECT_FALSE(HasLine(journal.lines, "changed A installer available"));
    EXPECT_FALSE(fs::exists(InDownloads("Setup.dmg")));
    EXPECT_FALSE(fs::exists(InDownloads("Setup.dmg.confirm")));
}

TEST_P(DownloadLifecycleTest, ADownloadWhoseConfirmFileCannotBeWrittenIsAnError)
{
    Publish("A", "Setup.dmg", PatternBytes(kFileSize));
    // A folder that is not empty stands where the confirm file would go: it can be neither replaced nor removed.
    dir.Write("downloads/Setup.dmg.confirm/kept", "x");
    // The downloads folder itself stays writable, so only the folder at the confirm name stands in
    // the way.
    fs::permissions(downloads, fs::perms::owner_all);
    manager->AddProduct(Product("A"));
    ASSERT_EQ(State(), ProductState::UpdateNeeded);
    Journal journal(*manager);
    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_TRUE(RunUntil([&] { return State() != ProductState::DownloadInProgress; }));

    EXPECT_EQ(State(), ProductState::DownloadError);
    EXPECT_TRUE(log.Has("update_manager", LogLevel::Error,
                        "Download of Tone Bench (soft/A) not complete: its confirm file could not be written"));
    EXPECT_FALSE(HasLine(journal.lines, "done A"));
    manager->UpdateProductStates();
    EXPECT_EQ(State(), ProductState::DownloadError);
    // A product in DownloadError cannot be installed.
    EXPECT_FALSE(manager->LaunchInstall(kA, 0, "", "", ""));
}

TEST_P(DownloadLifecycleTest, ARepublishedFileIsDownloadedAndInstalledWithItsNewChecksum)
{
    // Two archives whose versions differ, so the installed info.json tells which one was used.
    std::string first = Archive("2.0");
    std::string link = Publish("A", "Setup.zip", first);
    std::string installed = dir.File("Installed");
    manager->AddProduct(Product("A"));
    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_TRUE(RunUntil([&] { return State() == ProductState::InstallerAvailable; }));

    // The same link now delivers other bytes, of another size.
    std::string second = Archive("2.10");
    ASSERT_NE(second.size(), first.size());
    server->AddFile("Setup.zip", second);
    server->AddResourceEntry("soft", "A", Release("A", link, second));
    ASSERT_TRUE(manager->RefreshProduct(kA));
    // Refreshing takes up the new checksum, drops the finished download and removes its confirm
    // file.
    EXPECT_EQ(Info("A").installer.GetExpectedChecksum(), Md5Of(second));
    EXPECT_EQ(State(), ProductState::UpdateNeeded);
    EXPECT_FALSE(fs::exists(InDownloads("Setup.zip.confirm")));

    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_TRUE(RunUntil([&] { return State() == ProductState::InstallerAvailable; }));
    EXPECT_TRUE(ReadWholeFile(InDownloads("Setup.zip")) == second);
    Journal journal(*manager);
    ASSERT_TRUE(manager->LaunchInstall(kA, 0, "", installed, ""));
    ASSERT_TRUE(RunUntil([&] { return !journal.finished.empty(); }));
    EXPECT_TRUE(
        log.Has("update_manager", LogLevel::Notice,
                "Installation of Tone Bench" + InDownloads("Setup.zip") + " complete with status install complete"));
    // The install used the second archive.
    EXPECT_EQ(ReadWholeFile(installed + "/Tone Bench/info.json"), R"({"version": "2.10"})");
}

struct RepublishedCase
{
    const char* name;
    // The fault the server applies to the first download.
    Fault fault;  // of the first download
    bool stopped; // the test stops the first download while the server stalls
    bool ended;   // the first download ends, and is republished, before a pass sees it
    // The state the product is in when the release is republished; the test waits for it or checks
    // it.
    int stateWhenRepublished;
};

TEST_P(DownloadLifecycleTest, AReleaseRepublishedUnderItsLinkIsDownloadedAtTheNextLaunch)
{
    for (const RepublishedCase& row :
         {RepublishedCase{"Paused", Failing(Fault::Kind::StallAfter, 98304, 1), true, false,
                          ProductState::DownloadPaused},
          RepublishedCase{"Interrupted", Failing(Fault::Kind::CloseAfter, 100000, 1), false, false,
                          ProductState::DownloadInterrupted},
          RepublishedCase{"InProgress", Fault{}, false, true, ProductState::DownloadInProgress}})
    {
        SCOPED_TRACE(row.name);
        Remake(0);
        std::string name = std::string(row.name) + ".dmg";
        std::string first = PatternBytes(kFileSize);
        // Of the same size: only the checksum tells the two apart.
        std::string second = first;
        // Flipping the last byte keeps the size and changes the checksum.
        second[kFileSize - 1] = static_cast<char>(second[kFileSize - 1] ^ 0x55);
        std::string link = Publish("A", name, first);
        server->SetFault("/files/" + name, row.fault);
        manager->AddProduct(Product("A"));
        Journal journal(*manager);
        ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
        if (row.stopped)
        {
            ASSERT_TRUE(
                RunUntil([&] { return !journal.progress.empty() && journal.progress.back().progress >= 0.49152; }));
            ASSERT_TRUE(manager->StopDownload(kA));
        }
        if (row.ended)
            ASSERT_EQ(WaitForDownloaderEnd(), DownloadStatus::Complete);
        else
            ASSERT_TRUE(RunUntil([&] { return State() == row.stateWhenRepublished; }));

        server->AddFile(name, second);
        server->AddResourceEntry("soft", "A", Release("A", link, second));
        ASSERT_TRUE(manager->RefreshProduct(kA));
        // The refresh itself leaves the state as it was.
        ASSERT_EQ(State(), row.stateWhenRepublished);
        if (row.ended)
        {
            // The first download ended with the old bytes; a pass must not report them as the
            // installer of the new release.
            manager->UpdateProductStates();
            EXPECT_NE(State(), ProductState::InstallerAvailable) << "the earlier release is not the one published";
            EXPECT_EQ(std::count(journal.lines.begin(), journal.lines.end(), "done A"), 0);
        }
        // Whatever the first download left behind, the next launch fetches the new bytes.
        ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
        ASSERT_TRUE(RunUntil([&] { return State() != ProductState::DownloadInProgress; }));
        EXPECT_EQ(State(), ProductState::InstallerAvailable);
        EXPECT_TRUE(ReadWholeFile(InDownloads(name)) == second);
        EXPECT_EQ(Info("A").installer.GetExpectedChecksum(), Md5Of(second));
    }
}

TEST_P(DownloadLifecycleTest, ALinkThatChangesDuringADownloadLeavesNothingOfTheOldFileBehind)
{
    std::string content = PatternBytes(kFileSize);
    Publish("A", "Old.dmg", content);
    manager->AddProduct(Product("A"));
    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_EQ(WaitForDownloaderEnd(), DownloadStatus::Complete);
    // Same content under a new link, so only the link changes.
    std::string newLink = Publish("A", "New.dmg", content);
    ASSERT_TRUE(manager->RefreshProduct(kA));
    // Right after the refresh, the product still points at the old file.
    EXPECT_EQ(Info("A").installer.GetInstallerPath(), InDownloads("Old.dmg"));

    // A later pass takes up the new link and removes the old file and its confirm file.
    ASSERT_TRUE(RunUntil([&] { return State() != ProductState::DownloadInProgress; }));
    EXPECT_EQ(Info("A").installer.GetDownloadUrl(), newLink);
    EXPECT_EQ(Info("A").installer.GetInstallerPath(), InDownloads("New.dmg"));
    EXPECT_EQ(State(), ProductState::UpdateNeeded);
    EXPECT_FALSE(fs::exists(InDownloads("Old.dmg")));
    EXPECT_FALSE(fs::exists(InDownloads("Old.dmg.confirm")));
}

TEST_P(DownloadLifecycleTest, ProductsWhoseLinksEndInTheSameNameGetFilesOfTheirOwn)
{
    std::string contentA = PatternBytes(kFileSize);
    std::string contentB = PatternBytes(kFileSize / 2);
    for (const auto& [sku, content] : {std::pair<std::string, std::string>{"A", contentA}, {"B", contentB}})
    {
        std::string name = sku + "/Setup.dmg";
        server->AddFile(name, content);
        server->AddResourceEntry("soft", sku, Release(sku, server->FileUrl(name), content));
        manager->AddProduct(Product(sku));
    }
    EXPECT_EQ(Info("A").installer.GetInstallerPath(), InDownloads("Setup.dmg"));
    // Both links end in Setup.dmg; the second product gets "-1" before the extension.
    EXPECT_EQ(Info("B").installer.GetInstallerPath(), InDownloads("Setup-1.dmg"));
    // The same paths again once the local state is computed anew.
    manager->AddProduct(Product("A"));
    manager->AddProduct(Product("B"));
    EXPECT_EQ(Info("A").installer.GetInstallerPath(), InDownloads("Setup.dmg"));
    EXPECT_EQ(Info("B").installer.GetInstallerPath(), InDownloads("Setup-1.dmg"));
    // A file system may ignore case: a name that differs only in it would be the same file.
    server->AddResourceEntry("soft", "C", Release("C", server->FileUrl("C/setup.DMG"), contentB));
    manager->AddProduct(Product("C"));
    // A name that differs only in case counts as taken, so C gets "-2".
    EXPECT_EQ(Info("C").installer.GetInstallerPath(), InDownloads("setup-2.DMG"));

    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_TRUE(manager->LaunchDownload(ProductKey("B", "soft"), 0, "", ""));
    ASSERT_TRUE(RunUntil(
        [&]
        { return State("A") != ProductState::DownloadInProgress && State("B") != ProductState::DownloadInProgress; }));
    EXPECT_EQ(State("A"), ProductState::InstallerAvailable);
    EXPECT_EQ(State("B"), ProductState::InstallerAvailable);
    EXPECT_TRUE(ReadWholeFile(InDownloads("Setup.dmg")) == contentA);
    EXPECT_TRUE(ReadWholeFile(InDownloads("Setup-1.dmg")) == contentB);
}

TEST_P(DownloadLifecycleTest, AfterARestartInAnotherOrderEachProductFindsItsOwnFinishedDownload)
{
    // Of one size, so that only their checksums tell them apart.
    std::string contentA = PatternBytes(kFileSize);
    std::string contentB = contentA;
    // Flipping the first byte keeps the size, so only the checksums tell the two downloads apart.
    contentB[0] = static_cast<char>(contentB[0] ^ 0x55);
    for (const auto& [sku, content] : {std::pair<std::string, std::string>{"A", contentA}, {"B", contentB}})
    {
        std::string name = sku + "/Setup.dmg";
        server->AddFile(name, content);
        server->AddResourceEntry("soft", sku, Release(sku, server->FileUrl(name), content));
        manager->AddProduct(Product(sku));
        ASSERT_TRUE(manager->LaunchDownload(ProductKey(sku, "soft"), 0, "", ""));
    }
    ASSERT_TRUE(RunUntil([&] { return State("A") == State("B") && State("A") == ProductState::InstallerAvailable; }));

    // A new manager adds the products in the opposite order, B first, so the order of adding
    // cannot decide which file each one gets.
    Remake(0);
    manager->AddProduct(Product("B"));
    manager->AddProduct(Product("A"));
    for (const auto& [sku, content] : {std::pair<std::string, std::string>{"A", contentA}, {"B", contentB}})
    {
        SCOPED_TRACE(sku);
        EXPECT_EQ(State(sku), ProductState::InstallerAvailable);
        EXPECT_TRUE(ReadWholeFile(Info(sku).installer.GetInstallerPath()) == content);
    }
    EXPECT_NE(Info("A").installer.GetInstallerPath(), Info("B").installer.GetInstallerPath());
}

TEST_P(DownloadLifecycleTest, ProductsWhoseLinksEndInTheSameLongestNameBothDownload)
{
    // The longest name whose confirm file a folder still takes.
    const std::string name = std::string(243, 'n') + ".dmg";
    for (std::string sku : {"A", "B"})
    {
        std::string content = PatternBytes(sku == "A" ? kFileSize : kFileSize / 2);
        server->AddFile(sku + "/" + name, content);
        server->AddResourceEntry("soft", sku, Release(sku, server->FileUrl(sku + "/" + name), content));
        manager->AddProduct(Product(sku));
        // Both links end in the same 247-character name, so B's file needs a name of its own while
        // its confirm file stays within 255 characters.
        ASSERT_TRUE(manager->LaunchDownload(ProductKey(sku, "soft"), 0, "", ""));
    }
    ASSERT_TRUE(RunUntil(
        [&]
        { return State("A") != ProductState::DownloadInProgress && State("B") != ProductState::DownloadInProgress; }));
    for (std::string sku : {"A", "B"})
    {
        SCOPED_TRACE(sku);
        EXPECT_EQ(State(sku), ProductState::InstallerAvailable);
        EXPECT_LE(fs::path(Info(sku).installer.GetConfirmFilePath()).filename().string().size(), 255u);
    }
}

TEST_P(DownloadLifecycleTest, ALinkThatEndsInTheNameOfAnotherDownloadsConfirmFileGetsAFileOfItsOwn)
{
    std::string contentA = PatternBytes(kFileSize);
    std::string contentB = PatternBytes(kFileSize / 2);
    // B's link ends in the name of A's confirm file.
    for (const auto& [sku, name, content] :
         {std::tuple<std::string, std::string, std::string>{"A", "Setup.dmg", contentA},
          {"B", "Setup.dmg.confirm", contentB}})
    {
        server->AddFile(name, content);
        server->AddResourceEntry("soft", sku, Release(sku, server->FileUrl(name), content));
        manager->AddProduct(Product(sku));
    }
    for (const char* sku : {"A", "B"})
    {
        SCOPED_TRACE(sku);
        // No installer path may be the confirm file of either product.
        for (const char* other : {"A", "B"})
            EXPECT_NE(Info(sku).installer.GetInstallerPath(),
                      Installer::GetConfirmFilePath(Info(other).installer.GetInstallerPath()));
    }

    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_TRUE(manager->LaunchDownload(ProductKey("B", "soft"), 0, "", ""));
    ASSERT_TRUE(RunUntil(
        [&]
        { return State("A") != ProductState::DownloadInProgress && State("B") != ProductState::DownloadInProgress; }));
    manager->UpdateProductStates();
    EXPECT_EQ(State("A"), ProductState::InstallerAvailable);
    EXPECT_EQ(State("B"), ProductState::InstallerAvailable);
    EXPECT_TRUE(ReadWholeFile(Info("A").installer.GetInstallerPath()) == contentA);
    EXPECT_TRUE(ReadWholeFile(Info("B").installer.GetInstallerPath()) == contentB);
}

TEST_P(DownloadLifecycleTest, ALinkThatIsNotHttpEndsInADownloadErrorNotInAnInterruption)
{
    // A file link and a gopher link: neither is HTTP.
    for (const std::string& link : {std::string("file:///etc/hosts"), std::string("gopher://127.0.0.1:70/1Setup.dmg")})
    {
        SCOPED_TRACE(link);
        server->AddResourceEntry("soft", "A", Release("A", link, "x"));
        manager->AddProduct(Product("A"));
        ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
        ASSERT_TRUE(RunUntil([&] { return State() != ProductState::DownloadInProgress; }));
        EXPECT_EQ(State(), ProductState::DownloadError);
        // No file was written for a link that is not HTTP.
        EXPECT_FALSE(fs::exists(Info("A").installer.GetInstallerPath()));
    }
}

TEST_P(DownloadLifecycleTest, NoLoggedLinkCarriesAPassword)
{
    std::string content = PatternBytes(kFileSize);
    server->AddFile("Setup.dmg", content);
    std::string link = server->FileUrl("Setup.dmg");
    // Puts a user and a password into the link, right after "://".
    link.insert(link.find("://") + 3, "user:s3cretpw@");
    server->AddResourceEntry("soft", "A", Release("A", link, content));
    manager->AddProduct(Product("A"));
    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_TRUE(RunUntil([&] { return State() != ProductState::DownloadInProgress; }));
    EXPECT_EQ(State(), ProductState::InstallerAvailable);

    std::string logged = link;
    // The logged form keeps "user@" and drops ":s3cretpw", which is 9 characters.
    logged.erase(logged.find(":s3cretpw"), 9);
    EXPECT_TRUE(log.Has("download", LogLevel::Notice, "Download start " + logged));
    bool dataLogged = false;
    for (const std::string& message : log.Messages())
    {
        // Every log message is checked, and none may contain the password.
        EXPECT_EQ(message.find("s3cretpw"), std::string::npos) << message;
        // The data block for the product shows the link with its user and without the password.
        dataLogged = dataLogged || message.rfind("Data for Tone Bench:\n  URL:            " + logged + "\n", 0) == 0;
    }
    EXPECT_TRUE(dataLogged);
}

// Every test runs twice, once for Http and once for Https, named by SchemeName.
INSTANTIATE_TEST_SUITE_P(Schemes, DownloadLifecycleTest, testing::Values(Scheme::Http, Scheme::Https),
                         [](const testing::TestParamInfo<Scheme>& info) { return SchemeName(info.param); });
} // namespace
