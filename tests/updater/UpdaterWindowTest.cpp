/*
 * Drives the updater window end to end against a local HTTP test server. Each test publishes a
 * release, builds a WatchedWindow, and then either starts a real run and pumps the message loop
 * until the window asks to quit, or sets product states by hand and delivers them through OnEvent.
 * The fixture points the window's download root at a temporary folder and makes the updater look
 * the default before any window exists, and undoes both only after the window is destroyed.
 * RunLocks taken through Locks() stand for other runs of the same user, so tests can check whether
 * a run yields to them or waits on them. Assertions read the run's end, the status label, the
 * buttons, the files left in the download root and the requests the server recorded.
 */
#include "updater/UpdaterWindow.h"
#include "updater/UpdaterLookAndFeel.h"

#include "platform/UserPrivateFolder.h"
#include "tests/demo/DemoRelease.h"
#include "tests/helper/TestHelperBundle.h"
#include "tests/platform/tools/TestInstallTools.h"
#include "tests/server/ServerSetup.h"
#include "tests/server/TestServer.h"
#include "tests/support/StandardErrorCapture.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/ChildComponent.h"
#include "tests/support/gui/ImagePixels.h"
#include "tests/support/gui/MessageDispatch.h"
#include "updatemanager/src/installation/InstallThread.h"
#include "updatemanager/src/installation/QueueInstaller.h"
#include "updatemanager/src/network/FileDigest.h"
#include "updatemanager/src/records/ProductState.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace
{
namespace fs = std::filesystem;
using namespace Brivane::Updater;
using namespace Brivane::UpdateManager::ProductState;
using Brivane::Testing::Argb;
using Brivane::Testing::ChildComponent;
using Brivane::Testing::DispatchMessagesUntil;
using Brivane::Testing::Fault;
using Brivane::Testing::HelperReply;
using Brivane::Testing::HelperScript;
using Brivane::Testing::OpenerGate;
using Brivane::Testing::RecordedRequest;
using Brivane::Testing::TempDir;
using Brivane::Testing::TestHelperBundle;
using Brivane::Testing::TestInstallTools;
using Brivane::Testing::TestServer;
using Brivane::Updater::RunEnd;
using Brivane::Updater::RunLocks;
namespace DemoRelease = Brivane::Testing::DemoRelease;

const std::string kSku = "tone-bench";
// The second part, "soft", is the same text that appears in the resources request path checked in
// the first test, "/api/resources/soft/<sku>/...".
const Brivane::UpdateManager::ProductKey kKey(kSku, "soft");
// Upper bound for every message-pumping wait; a run that takes longer counts as one that never
// ended.
constexpr auto kRunLimit = std::chrono::seconds(90);

/// The window, with the end of the run counted instead of quitting the test program.
class WatchedWindow : public UpdaterWindow
{
public:
    using UpdaterWindow::GetPanel;
    using UpdaterWindow::GetUpdateManager;
    using UpdaterWindow::UpdaterWindow;

    // Stands in for the window's quit: the request is counted instead of ending the test program,
    // and it can throw so a test can see how the window treats an exception raised from its own
    // quit.
    void closeButtonPressed() override
    {
        ++quitRequests;
        if (throwOnQuit)
            throw std::runtime_error("the quit request failed");
    }

    // Tests read this to tell whether the run ended; later timer ticks may ask again, so some
    // tests accept any count of at least one.
    int quitRequests = 0;
    bool throwOnQuit = false;
};

class UpdaterWindowTest : public testing::Test
{
protected:
    // Both settings are process-wide, so they are set before any window exists and every window
    // made here uses the temporary root and the updater's look.
    UpdaterWindowTest()
    {
        UpdaterWindow::SetDownloadRootForTesting(downloads);
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    }
    ~UpdaterWindowTest() override
    {
        // The window is destroyed first, so it is gone before the default look is cleared and the
        // download root is reset; destroying it also releases any locks it holds.
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        UpdaterWindow::SetDownloadRootForTesting("");
    }

    /// The server's latest release of the product is the file `name` with `content`.
    void Publish(const std::string& name, const std::string& content)
    {
        // The file is served under its own name, and a resources entry for version 2.0 gets both
        // its served URL and the local copy.
        const std::string path = dir.Write("published/" + name, content);
        server->AddFileFromDisk(name, path);
        server->AddResourceEntry("soft", kSku, DemoRelease::ResourcesEntry(kSku, "2.0", server->FileUrl(name), path));
    }

    /// The demo archive with `dataSize` bytes of data; its path.
    std::string PublishDemoArchive(std::size_t dataSize = 64 * 1024)
    {
        const std::string path = dir.File("published/" + DemoRelease::ArchiveName);
        // The archive is written straight to this path, so its folder is created first.
        fs::create_directories(dir.File("published"));
        DemoRelease::WriteArchive(path, dataSize);
        server->AddFileFromDisk(DemoRelease::ArchiveName, path);
        server->AddResourceEntry(
            "soft", kSku, DemoRelease::ResourcesEntry(kSku, "2.0", server->FileUrl(DemoRelease::ArchiveName), path));
        return path;
    }

    // The new window is built before the assignment destroys the previous one, so for a moment
    // both exist.
    WatchedWindow& MakeWindow(const std::string& affinity = "")
    {
        window = std::make_unique<WatchedWindow>(kSku, server->BaseUrl(), affinity);
        return *window;
    }

    /// Registers the product as Start does, without starting the run.
    void Register() { window->GetUpdateManager().AddProduct({kKey, kSku, "0.0", ""}); }

    int State() { return window->GetUpdateManager().GetProductInfo(kKey).installer.GetState(); }

    /// The manager reports `state` for the product.
    void Report(int state)
    {
        // The state is written straight into the manager's record and then delivered as the
        // manager's event would be. This lets a test check how the window handles one state
        // without a download or install behind it.
        window->GetUpdateManager().GetProductInfo(kKey).installer.SetState(state);
        window->OnEvent({kKey});
    }

    /// The locks of another run of this user.
    RunLocks Locks()
    {
        // The expectation pins the lock folder beside the download root as "<root>-locks-<euid>",
        // so a RunLocks built here contends with the windows' own.
        const std::string folder = Brivane::Platform::EnsureUserLockFolder(downloads, problem);
        EXPECT_EQ(folder, downloads + "-locks-" + std::to_string(geteuid())) << problem;
        return RunLocks(folder);
    }

    bool RunEnds()
    {
        // Messages are pumped while waiting, so timers and asynchronous callbacks keep running;
        // the result is false if no quit was asked within kRunLimit.
        return DispatchMessagesUntil([&] { return window->quitRequests > 0; }, kRunLimit);
    }

    std::string Status() { return ChildComponent<juce::Label>(window->GetPanel(), "message").getText().toStdString(); }

    juce::TextButton& Button(const std::string& name)
    {
        return ChildComponent<juce::TextButton>(window->GetPanel(), name);
    }

    // Quit and Launch Installer are expected to show together and in place of the unnamed progress
    // bar. Every call checks that pairing, and the Quit button's visibility is the answer.
    bool ButtonsShown()
    {
        const bool shown = Button("Quit").isVisible();
        EXPECT_EQ(Button("Launch Installer").isVisible(), shown);
        EXPECT_NE(ChildComponent<juce::ProgressBar>(window->GetPanel(), "").isVisible(), shown);
        return shown;
    }

    int Requests(const std::string& pathStart)
    {
        int count = 0;
        for (const RecordedRequest& request : server->Requests())
            count += request.target.rfind(pathStart, 0) == 0 ? 1 : 0;
        return count;
    }

    TempDir dir;
    // Built from dir, which is declared and so initialised before it.
    const std::string downloads = dir.File("downloads");
    std::unique_ptr<TestServer> server = Brivane::Testing::StartServer(Brivane::Testing::Scheme::Http);
    UpdaterLookAndFeel lookAndFeel;
    std::unique_ptr<WatchedWindow> window;
    // Receives the lock calls' error text for failure messages.
    std::string problem;
};

TEST_F(UpdaterWindowTest, UpdateRunsToItsEndAndAsksForTheRelaunch)
{
    PublishDemoArchive();
    WatchedWindow& shown = MakeWindow("staging");
    shown.Start();

    EXPECT_EQ(shown.getName(), "Auto Update");
    EXPECT_TRUE(shown.isVisible());
    EXPECT_TRUE(shown.isAlwaysOnTop());
    EXPECT_TRUE(shown.isOpaque());
    EXPECT_FALSE(shown.isUsingNativeTitleBar());
    EXPECT_EQ(shown.getTitleBarHeight(), 46);
    EXPECT_EQ(Argb(shown.getBackgroundColour()), "FFF7F7F7");
    EXPECT_EQ(shown.getContentComponent(), &shown.GetPanel());
    EXPECT_EQ(shown.GetPanel().getWidth(), 500);
    EXPECT_EQ(shown.GetPanel().getHeight(), 120);
    EXPECT_EQ(Status(), "Downloading latest version...");
    EXPECT_FALSE(ButtonsShown());
    // The log window is looked up among the desktop's top-level components by name; the run
    // creates it but keeps it hidden.
    const auto logWindow = []() -> juce::Component*
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        {
            if (juce::Component* component = juce::Desktop::getInstance().getComponent(i);
                component->getName() == "Log window")
                return component;
        }
        return nullptr;
    }();
    ASSERT_NE(logWindow, nullptr);
    EXPECT_FALSE(logWindow->isVisible());

    ASSERT_TRUE(RunEnds());
    EXPECT_GE(shown.quitRequests, 1) << "every later tick asks again";
    EXPECT_EQ(shown.GetRunEnd(), RunEnd::Completed);
    const fs::path installed = fs::path(downloads) / DemoRelease::FolderName;
    EXPECT_TRUE(fs::is_regular_file(installed / "VERSION"));
    EXPECT_FALSE(fs::exists(fs::path(downloads) / DemoRelease::ArchiveName)) << "the download is deleted";
    EXPECT_FALSE(fs::exists(fs::path(downloads) / (DemoRelease::ArchiveName + ".confirm")));

    const std::vector<RecordedRequest> requests = server->Requests();
    ASSERT_FALSE(requests.empty());
    // The first request is the resources query, and it carries the affinity given to MakeWindow as
    // the Brv-Affinity header.
    EXPECT_EQ(requests.front().target, "/api/resources/soft/" + kSku + "/mac/latest?architecture=intel");
    EXPECT_EQ(requests.front().Header("Brv-Affinity"), "staging");
}

// One run per product: the product's lock is the window's from before the forced launch until it is gone.
TEST_F(UpdaterWindowTest, ARunFindingTheProductLockedEndsAndLeavesTheOtherRunsFilesAlone)
{
    PublishDemoArchive();
    fs::create_directory(downloads);
    // The root already exists and holds the other run's partial download under the name this run
    // would use.
    fs::permissions(downloads, fs::perms::owner_all);
    const std::string partial = dir.Write("downloads/" + DemoRelease::ArchiveName, "the other run's first bytes");
    std::optional<RunLocks> otherRun = Locks();
    // The other run holds the product's lock.
    ASSERT_EQ(otherRun->TakeProduct(kSku, problem), RunLocks::Outcome::Taken) << problem;

    WatchedWindow& second = MakeWindow();
    second.Start();
    // The second run ends at once: one quit request, never shown, and no file request, so the
    // partial file stays untouched.
    EXPECT_EQ(second.quitRequests, 1);
    EXPECT_FALSE(second.isVisible());
    EXPECT_EQ(second.GetRunEnd(), RunEnd::AnotherRunUpdates);
    EXPECT_TRUE(Brivane::Testing::ReadWholeFile(partial) == "the other run's first bytes") << "left alone";
    EXPECT_EQ(Requests("/files/"), 0);

    // Destroying the other run's RunLocks releases its locks.
    otherRun.reset();
    WatchedWindow& third = MakeWindow();
    third.Start();
    RunLocks meanwhile = Locks();
    EXPECT_EQ(meanwhile.TakeProduct(kSku, problem), RunLocks::Outcome::HeldElsewhere);
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(third.GetRunEnd(), RunEnd::Completed);
    EXPECT_EQ(meanwhile.TakeProduct(kSku, problem), RunLocks::Outcome::HeldElsewhere)
        << "held until the window is gone";
    EXPECT_EQ(meanwhile.TakeDownloads({partial}, problem), RunLocks::Outcome::HeldElsewhere);
    // Only destroying the window frees both the product lock and the download lock.
    window.reset();
    EXPECT_EQ(meanwhile.TakeProduct(kSku, problem), RunLocks::Outcome::Taken) << problem;
    EXPECT_EQ(meanwhile.TakeDownloads({partial}, problem), RunLocks::Outcome::Taken) << problem;
}

// Another user's download root makes a run use a folder of its own beside it; when that user removes the root, the
// next run of the product finds the root its own, and still the lock of the run that goes on.
TEST_F(UpdaterWindowTest, TheProductsLockStaysWhereItIsWhenTheDownloadRootChangesHands)
{
    // Changing a folder's owner to another user needs root.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the download root to another user";
    PublishDemoArchive();
    ASSERT_EQ(mkdir(downloads.c_str(), 0700), 0);
    // The root now belongs to a different uid and gid, so this run may not use it.
    ASSERT_EQ(chown(downloads.c_str(), 65534, 65534), 0);
    // A local window, alive to the end of the test body, so it outlasts the fixture's window reset
    // below.
    WatchedWindow first(kSku, server->BaseUrl(), "");
    first.Start();
    ASSERT_EQ(first.GetRunEnd(), std::nullopt);
    // The run downloads into its own folder beside the root, here the root's path with "-0"
    // appended.
    EXPECT_EQ(fs::path(first.GetUpdateManager().GetProductInfo(kKey).installer.GetInstallerPath()).parent_path(),
              fs::path(downloads + "-0"));
    ASSERT_TRUE(DispatchMessagesUntil([&] { return Requests("/files/") == 1; }, kRunLimit));

    // fs::remove deletes only an empty directory; the first run wrote into its own folder, so the
    // root is still empty.
    fs::remove(downloads);
    WatchedWindow& second = MakeWindow();
    second.Start();
    // The second run owns the root again, yet it finds the product locked by the first run and
    // ends.
    EXPECT_EQ(second.GetRunEnd(), RunEnd::AnotherRunUpdates);
    EXPECT_FALSE(second.isVisible());
    EXPECT_EQ(Requests("/files/"), 1) << "only the first run downloads";
    window.reset();
}

// A download file of the same name as another product's run's: the window shows and waits, tick after tick, until
// the file is free, then updates.
TEST_F(UpdaterWindowTest, ARunWhoseDownloadFileIsInUseWaitsUntilItIsFree)
{
    PublishDemoArchive();
    std::optional<RunLocks> otherProduct = Locks();
    // The lock is on a file of the same name in another folder, and that is enough to make this
    // run wait.
    ASSERT_EQ(otherProduct->TakeDownloads({"/elsewhere/" + DemoRelease::ArchiveName}, problem),
              RunLocks::Outcome::Taken)
        << problem;

    Brivane::Testing::StandardErrorCapture errors;
    WatchedWindow& waiting = MakeWindow();
    waiting.Start();
    EXPECT_TRUE(waiting.isVisible());
    EXPECT_EQ(waiting.GetRunEnd(), std::nullopt);
    EXPECT_EQ(errors.Text(), "updater: another run is using " + downloads + "/" + DemoRelease::ArchiveName +
                                 "; this one waits until it is free\n");
    // Timer ticks are driven by hand; none of them may start the download while the lock is held.
    for (int tick = 0; tick < 3; ++tick)
        waiting.timerCallback();
    EXPECT_EQ(Requests("/files/"), 0);
    EXPECT_EQ(waiting.GetRunEnd(), std::nullopt);

    otherProduct.reset();
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(waiting.GetRunEnd(), RunEnd::Completed);
    EXPECT_EQ(Requests("/files/"), 1);
}

// A component's file is the download's as much as the installer is: a component of the name of another product's
// run's download makes the run wait for it too.
TEST_F(UpdaterWindowTest, ARunWhoseComponentFileIsInUseWaitsForItToo)
{
    const std::string installer = dir.Write("published/Tone.pkg", "the whole installer");
    const std::string core = dir.Write("published/Core.zip", "the core component");
    server->AddFileFromDisk("Tone.pkg", installer);
    server->AddFileFromDisk("Core.zip", core);
    std::string entry = DemoRelease::ResourcesEntry(kSku, "2.0", server->FileUrl("Tone.pkg"), installer);
    // The components array is inserted just before the entry's final character, its closing brace.
    // The size 18 is the length of "the core component", and the checksum is that file's MD5.
    entry.insert(entry.size() - 1, R"(, "components": [{"name": "Core", "kind": "core", "hash": "h1", "checksum": ")" +
                                       Brivane::UpdateManager::GetFileMd5(core) + R"(", "size": 18, "permalink": ")" +
                                       server->FileUrl("Core.zip") + "\"}]");
    server->AddResourceEntry("soft", kSku, entry);
    std::optional<RunLocks> otherProduct = Locks();
    // This name is in lower case, yet the run below still waits on Core.zip.
    ASSERT_EQ(otherProduct->TakeDownloads({"/elsewhere/core.zip"}, problem), RunLocks::Outcome::Taken) << problem;

    Brivane::Testing::StandardErrorCapture errors;
    WatchedWindow& waiting = MakeWindow();
    waiting.Start();
    EXPECT_EQ(waiting.GetRunEnd(), std::nullopt);
    EXPECT_EQ(errors.Text(),
              "updater: another run is using " + downloads + "/Core.zip; this one waits until it is free\n");
    waiting.timerCallback();
    EXPECT_EQ(Requests("/files/"), 0);

    otherProduct.reset();
    // Once the lock is freed, a download begins.
    EXPECT_TRUE(DispatchMessagesUntil([&] { return Requests("/files/") > 0; }, kRunLimit));
}

// The install thread writes the outcome into the record a moment before it hands the record back. An event in
// that moment must not end the run: the manager would still refuse to delete the download.
TEST_F(UpdaterWindowTest, AnInstallCountsAsRunningUntilTheManagerCollectsIt)
{
    PublishDemoArchive();
    MakeWindow();
    // The window is subscribed by hand and no Start is called, so no timer ticks during the wait.
    Register();
    Brivane::UpdateManager::UpdateManager& manager = window->GetUpdateManager();
    manager.Subscribe(window.get());
    ASSERT_TRUE(manager.LaunchDownload(kKey, Brivane::UpdateManager::LaunchDownloadFlags::Force, "", ""));
    // Product states are polled until the install thread has a result that the manager has not yet
    // taken.
    ASSERT_TRUE(DispatchMessagesUntil(
        [&]
        {
            manager.UpdateProductStates();
            return Brivane::UpdateManager::InstallThread::GetInstance()->HasResult();
        },
        kRunLimit));
    ASSERT_EQ(manager.GetProductInfo(kKey).installer.GetOutcome().state, InstallComplete)
        << "kept by the thread, not yet collected";

    // An event in this moment leaves the run open and the download in place.
    window->OnEvent({kKey});
    EXPECT_EQ(Status(), "Install in progress...");
    EXPECT_EQ(window->quitRequests, 0);
    EXPECT_EQ(window->GetRunEnd(), std::nullopt);
    EXPECT_TRUE(fs::exists(fs::path(downloads) / DemoRelease::ArchiveName));

    // One tick is enough for the run to end as completed and for the download to be deleted.
    window->timerCallback();
    EXPECT_GE(window->quitRequests, 1);
    EXPECT_EQ(window->GetRunEnd(), RunEnd::Completed);
    EXPECT_FALSE(fs::exists(fs::path(downloads) / DemoRelease::ArchiveName)) << "the download is deleted";
}

TEST_F(UpdaterWindowTest, InterruptedDownloadIsResumedFiveTimesThenTheUpdateFails)
{
    Publish("Tone.pkg", Brivane::Testing::PatternBytes(100000));
    // Every connection to the file closes after 0 bytes, so no resumption brings anything new.
    server->SetFault("/files/Tone.pkg", Brivane::Testing::Failing(Fault::Kind::CloseAfter, 0));
    MakeWindow().Start();

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunEnds());
    // Five pauses of 200 ms make at least 1000 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000))
        << "each of the five resumptions pauses 200 ms";
    // 1 first download plus 5 resumptions makes 6.
    EXPECT_EQ(Requests("/files/Tone.pkg"), 6) << "the first download and five resumptions";
    EXPECT_EQ(Status(), "Update failed.");
    EXPECT_EQ(window->GetRunEnd(), RunEnd::Failed);
}

// A server that cuts every connection: each resumption brings new bytes, so the download goes on past five
// resumptions and the update completes.
TEST_F(UpdaterWindowTest, DownloadCutManyTimesWithEachResumptionBringingBytesCompletes)
{
    const std::uintmax_t size = fs::file_size(PublishDemoArchive(1024 * 1024));
    // Each resumption fetches again the 32768 bytes before the end of the file, then an eighth of it that is new.
    server->SetFault("/files/" + DemoRelease::ArchiveName,
                     Brivane::Testing::Failing(Fault::Kind::CloseAfter, 32768 + size / 8));
    MakeWindow().Start();

    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(window->GetRunEnd(), RunEnd::Completed) << Status();
    EXPECT_GT(Requests("/files/"), 6) << "more resumptions than five in a row";
    EXPECT_TRUE(fs::is_regular_file(fs::path(downloads) / DemoRelease::FolderName / "VERSION"));
}

// Resumptions that fetch again only what the file held bring nothing new: the sixth interruption ends the run.
TEST_F(UpdaterWindowTest, ResumptionsThatFetchOnlyWhatTheFileHeldStillEndTheRun)
{
    PublishDemoArchive(1024 * 1024);
    // 20000 bytes is less than the 32768 fetched again on each resumption, so no resumption
    // reaches new bytes and the count never restarts: 1 + 5 = 6 requests, then failure.
    server->SetFault("/files/" + DemoRelease::ArchiveName, Brivane::Testing::Failing(Fault::Kind::CloseAfter, 20000));
    MakeWindow().Start();

    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(Status(), "Update failed.");
    EXPECT_EQ(Requests("/files/"), 6) << "the first download and five resumptions";
    EXPECT_EQ(window->GetRunEnd(), RunEnd::Failed);
}

// No timer runs here: each state is set on the product and reported by hand.
TEST_F(UpdaterWindowTest, ResumptionCountRestartsWithEveryReportOfARunningDownload)
{
    Publish("Tone.pkg", "abc");
    // Every launched download gets a 404, so only the reported states drive the window.
    server->SetFault("/files/Tone.pkg", Brivane::Testing::Answering(404, "gone"));
    MakeWindow();
    Register();
    // Five interruptions use up the whole allowance of resumptions.
    for (int resumption = 1; resumption <= 5; ++resumption)
        Report(DownloadInterrupted);
    // A running download restarts the count.
    Report(DownloadInProgress);
    EXPECT_EQ(Status(), "Downloading latest version...");
    for (int resumption = 1; resumption <= 5; ++resumption)
    {
        // Paused and interrupted reports both count as resumptions.
        Report(resumption % 2 ? DownloadPaused : DownloadInterrupted);
        EXPECT_EQ(window->GetRunEnd(), std::nullopt) << "resumption " << resumption;
    }
    // Each resumption's request is sent by a download thread of its own, maybe after the window's pause.
    ASSERT_TRUE(DispatchMessagesUntil([&] { return Requests("/files/Tone.pkg") >= 10; }, kRunLimit));
    // 5 before the restart plus 5 after it makes 10.
    EXPECT_EQ(Requests("/files/Tone.pkg"), 10) << "each resumption launches the download";

    // This is the sixth interruption since the restart: the run fails without sending another
    // request.
    Report(DownloadInterrupted);
    EXPECT_EQ(Status(), "Update failed.");
    EXPECT_EQ(window->GetRunEnd(), RunEnd::Failed);
    EXPECT_EQ(Requests("/files/Tone.pkg"), 10);
    window->timerCallback();
    EXPECT_EQ(window->quitRequests, 1) << "the next tick ends the run";
}

TEST_F(UpdaterWindowTest, FailureEndsTheRunBeforeTheInstallAndOffersTheButtonsAfterIt)
{
    Publish("Tone.pkg", "abc");
    // The same three failure states are checked before the install and after it.
    for (int failure : {DownloadError, Error, InstallError})
    {
        SCOPED_TRACE(failure);
        MakeWindow();
        Register();
        // Before any installer exists, a failure ends the run and keeps the buttons hidden.
        Report(failure);
        EXPECT_EQ(Status(), "Update failed.");
        EXPECT_FALSE(ButtonsShown());
        EXPECT_EQ(window->GetRunEnd(), RunEnd::Failed);
        window->timerCallback();
        EXPECT_EQ(window->quitRequests, 1);

        MakeWindow();
        Register();
        // The installer being available makes the window launch the silent install, which the
        // manager records as InstallerStart.
        Report(InstallerAvailable);
        EXPECT_EQ(State(), InstallerStart) << "the silent install is launched";
        EXPECT_EQ(Status(), "Install in progress...");
        Report(InstallerAvailable);
        EXPECT_EQ(State(), InstallerAvailable) << "and only once";
        Report(failure);
        EXPECT_EQ(Status(), "Install failed.");
        EXPECT_TRUE(ButtonsShown());
        Report(InstallInProgress);
        EXPECT_TRUE(ButtonsShown()) << "only the failure rows change what is shown";
        // The state is set without an event, so only the tick sees it; the window keeps waiting
        // for a button.
        window->GetUpdateManager().GetProductInfo(kKey).installer.SetState(failure);
        window->timerCallback();
        EXPECT_TRUE(ButtonsShown());
        EXPECT_EQ(window->quitRequests, 0) << "the run waits for the user";
        EXPECT_EQ(window->GetRunEnd(), std::nullopt);
    }
}

TEST_F(UpdaterWindowTest, StatesWithoutARowAreOnlyWrittenOut)
{
    Publish("Tone.pkg", "abc");
    MakeWindow();
    Register();
    // A known text, so any change that a report makes to the label would show.
    window->GetPanel().SetStatusText("before");
    for (int state : {Unknown, UpToDate, WaitingForOtherDownloads, InstallerStart, UninstallerStart,
                      UninstallInProgress, UninstallComplete})
    {
        SCOPED_TRACE(state);
        Brivane::Testing::StdoutCapture output;
        Report(state);
        // Each of these states is only printed, as "Update status not handled: <state>", and
        // changes neither the label nor the run.
        EXPECT_EQ(output.Text(), "Update status not handled: " + std::to_string(state));
        EXPECT_EQ(Status(), "before");
        EXPECT_EQ(window->GetRunEnd(), std::nullopt);
    }
}

TEST_F(UpdaterWindowTest, MissingProductEndsTheRunAsFailed)
{
    MakeWindow();
    Brivane::Testing::StdoutCapture output;
    // No product was registered, so the manager has no record for the key.
    window->OnEvent({kKey});
    EXPECT_EQ(output.Text(), "Error: Product " + kSku + " not found");
    EXPECT_EQ(Status(), "Update failed.");
    EXPECT_EQ(window->GetRunEnd(), RunEnd::Failed);
    window->timerCallback();
    EXPECT_GE(window->quitRequests, 1);
}

// An exception that reaches a callback while the run goes on ends it as failed; here the manager throws because the
// product was never registered.
TEST_F(UpdaterWindowTest, ExceptionInACallbackEndsARunNotDecidedYetAsFailed)
{
    MakeWindow();
    Brivane::Testing::StandardErrorCapture errors;
    // OnLaunchInstaller on an unregistered product throws inside the callback; the window catches
    // it and writes it to standard error with the prefix "Update failed: ".
    window->OnLaunchInstaller();
    EXPECT_EQ(errors.Text().rfind("Update failed: ", 0), 0u) << errors.Text();
    EXPECT_EQ(Status(), "Update failed.");
    EXPECT_EQ(window->GetRunEnd(), RunEnd::Failed);
}

// The exception comes once the install has completed: the run stays completed, as it was decided.
TEST_F(UpdaterWindowTest, ExceptionInACallbackIsCaughtAndEndsTheRun)
{
    PublishDemoArchive();
    MakeWindow();
    Register();
    window->throwOnQuit = true;
    // InstallComplete ends the run as completed and asks to quit; the quit throws, which changes
    // the label but not the decided end.
    Report(InstallComplete);
    EXPECT_EQ(window->quitRequests, 1);
    EXPECT_EQ(Status(), "Update failed.");
    EXPECT_EQ(window->GetRunEnd(), RunEnd::Completed);
}

// The silent install fails and so does opening the installer (no opener): "install error". The user then
// launches the installer, which the opener opens this time, and the update completes.
TEST_F(UpdaterWindowTest, FailedInstallOffersTheInstallerWhoseSuccessCompletesTheUpdate)
{
    // The test helper answers every INSTALL command with "failed", so the silent install fails.
    TestHelperBundle helper("1.0", HelperScript::Answering("1.0").With("INSTALL", HelperReply::Answer("failed")));
    Brivane::UpdateManager::SetSharedFolderForTesting(dir.Path().string());
    std::optional<TestInstallTools> tools;
    tools.emplace();
    // With no "open" tool, opening the installer fails as well.
    tools->Remove("open");
    Publish("Tone.pkg", Brivane::Testing::PatternBytes(5000));
    MakeWindow().Start();

    ASSERT_TRUE(DispatchMessagesUntil([&] { return Status() == "Install failed."; }, kRunLimit)) << Status();
    EXPECT_EQ(State(), InstallError);
    EXPECT_TRUE(ButtonsShown());
    EXPECT_TRUE(window->isAlwaysOnTop());
    // Taken so the refresh that Launch Installer sends can be counted on its own.
    const int resourcesRequests = Requests("/api/resources/");

    // emplace destroys the tools without an opener and puts in a fresh set that has one.
    tools.emplace();
    // The gate holds the opener until it is released, so the install stays in progress while the
    // window is inspected.
    OpenerGate gate(*tools);
    Button("Launch Installer").triggerClick();
    ASSERT_TRUE(DispatchMessagesUntil([&] { return gate.WaitUntilReached(std::chrono::milliseconds(0)); }, kRunLimit));
    EXPECT_FALSE(window->isAlwaysOnTop()) << "the opened installer may come to the front";
    EXPECT_EQ(Requests("/api/resources/"), resourcesRequests + 1) << "the product is refreshed first";
    // This second click comes while the opener is still held, and it sends no new resources
    // request.
    window->OnLaunchInstaller();
    EXPECT_EQ(Requests("/api/resources/"), resourcesRequests + 1) << "a second click during the install does nothing";
    gate.Release();

    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(window->GetRunEnd(), RunEnd::Completed);
    const std::vector<TestInstallTools::Call> calls = tools->Calls();
    ASSERT_EQ(calls.size(), 1u);
    // The opener was called once, with "-W" and the downloaded installer's path.
    EXPECT_EQ(calls.front().arguments, (std::vector<std::string>{"-W", downloads + "/Tone.pkg"}));
    Brivane::UpdateManager::SetSharedFolderForTesting("");
}
} // namespace
