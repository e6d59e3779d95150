/*
 * Exercises the InstallThread singleton, a worker that takes Installer records from a command ring
 * through PushCommand and runs the install step on each. It puts each record back on a result ring
 * for PopResult. The owner then applies the outcome kept in the record, as NextResult does. The
 * records are owned by the test's vector, so TearDown must destroy the thread before they go.
 * OpenerGate and HangingTool hold a tool mid-run, which lets the tests check queue limits,
 * stopping and reading a record while its step runs.
 */
#include "updatemanager/src/installation/InstallThread.h"

#include "platform/standins/InstallTools.h"
#include "tests/platform/tools/TestDiskImage.h"
#include "tests/platform/tools/TestInstallTools.h"
#include "tests/support/EndsPromptly.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/PollUntil.h"
#include "updatemanager/src/installation/Installer.h"
#include "updatemanager/src/installation/QueueInstaller.h"
#include "updatemanager/src/network/FileDigest.h"
#include "updatemanager/src/records/ProductState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;
using Calls = std::vector<TestInstallTools::Call>;

// Waits for a condition that another thread brings about; false when it did not come within the time.
bool WaitUntil(const std::function<bool()>& condition)
{
    // Sixty seconds allows for a slow machine; a test that times out fails instead of hanging.
    return PollUntil(condition, std::chrono::seconds(60));
}

class InstallThreadTest : public testing::Test
{
protected:
    // The shared folder is there, so that installs ask the helper nothing.
    void SetUp() override { SetSharedFolderForTesting(dir.Path().string()); }

    // The thread is joined before the records, the tools and the logger go.
    void TearDown() override
    {
        // This stops and joins the thread, so no step is still touching a record, tool or logger
        // when the fixture's members are destroyed.
        InstallThread::DestroyInstance();
        SetSharedFolderForTesting("");
    }

    // A record in the given state; in state 10 it installs a package that the test opener opens.
    Installer* Record(int state, const std::string& name = "Product")
    {
        // The checksum matches this file, so a record in state 10 completes through the opener.
        std::string path = dir.Write(name + ".pkg", "package " + name);
        auto record = std::make_unique<Installer>();
        record->SetDownloadInfo("https://h/" + name + ".pkg", GetFileMd5(path), path);
        record->SetState(state);
        // unique_ptr keeps each record at a fixed address while the vector grows, so the pointers
        // given to the thread stay valid.
        records.push_back(std::move(record));
        return records.back().get();
    }

    // The next finished record, with the outcome of its step applied as its owner's collection applies it.
    Installer* NextResult()
    {
        Installer* result = nullptr;
        // The assignment inside the condition keeps the popped record. Without a result within the
        // wait, nullptr is returned.
        WaitUntil([&] { return (result = InstallThread::GetInstance()->PopResult()) != nullptr; });
        if (result)
            result->ApplyOutcome(result->GetOutcome());
        return result;
    }

    bool Logged(const std::string& message) const { return log.Has("install", LogLevel::Info, message); }

    LogRecorder log{"install debug\n"};
    TempDir dir;
    TestInstallTools tools;
    std::vector<std::unique_ptr<Installer>> records;
};

TEST_F(InstallThreadTest, NullIsRefusedSilently)
{
    InstallThread* thread = InstallThread::GetInstance();
    EXPECT_FALSE(thread->PushCommand(nullptr));
    EXPECT_FALSE(thread->HasResult());
    EXPECT_EQ(thread->PopResult(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Logged("Start install thread"); }));
    // A null command adds nothing to the log; the only message is the thread's start.
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Start install thread"}));
}

TEST_F(InstallThreadTest, RecordsInOtherStatesComeBackUnchangedWithNoErrorText)
{
    InstallThread* thread = InstallThread::GetInstance();
    for (int state : {ProductState::Unknown, ProductState::InstallerAvailable, ProductState::InstallComplete})
    {
        SCOPED_TRACE(state);
        Installer* record = Record(state);
        record->SetErrorText("from before\n");
        ASSERT_TRUE(thread->PushCommand(record));
        ASSERT_EQ(NextResult(), record);
        EXPECT_EQ(record->GetState(), state);
        // The error text from before is cleared even though the state is left alone.
        EXPECT_EQ(record->GetErrorText(), "");
        EXPECT_FALSE(record->IsBusy());
    }
    EXPECT_TRUE(tools.Calls().empty());
}

TEST_F(InstallThreadTest, InstallsInQueueOrder)
{
    InstallThread* thread = InstallThread::GetInstance();
    Installer* first = Record(ProductState::InstallInProgress, "First");
    Installer* second = Record(ProductState::InstallInProgress, "Second");
    ASSERT_TRUE(thread->PushCommand(first));
    ASSERT_TRUE(thread->PushCommand(second));
    EXPECT_EQ(NextResult(), first);
    EXPECT_EQ(NextResult(), second);
    EXPECT_FALSE(thread->HasResult());
    EXPECT_EQ(first->GetState(), ProductState::InstallComplete);
    EXPECT_EQ(second->GetState(), ProductState::InstallComplete);
    EXPECT_EQ(tools.Calls(),
              (Calls{{"open", {"-W", first->GetInstallerPath()}}, {"open", {"-W", second->GetInstallerPath()}}}));
}

// The thread's idle pause is made longer than any test: a record handed over is taken at once all the same.
TEST_F(InstallThreadTest, HandOverWakesTheIdleThread)
{
    // Set before GetInstance, so the new thread starts with the long pause.
    InstallThread::SetIdlePauseForTesting(std::chrono::hours(1));
    InstallThread* thread = InstallThread::GetInstance();
    ASSERT_TRUE(WaitUntil([&] { return Logged("Start install thread"); }));
    Installer* record = Record(ProductState::Unknown);
    ASSERT_TRUE(thread->PushCommand(record));
    // Far below the idle pause: what is asserted is that the pause was cut short.
    EXPECT_TRUE(PollUntil([&] { return thread->HasResult(); }, std::chrono::seconds(5)));
    EXPECT_EQ(thread->PopResult(), record);
    InstallThread::DestroyInstance();
    // The pause is restored only after the thread is destroyed, so later tests do not inherit the
    // one-hour pause.
    InstallThread::SetIdlePauseForTesting(std::chrono::milliseconds(0));
}

TEST_F(InstallThreadTest, StopWhileIdle)
{
    InstallThread::GetInstance();
    ASSERT_TRUE(WaitUntil([&] { return Logged("Start install thread"); }));
    InstallThread::DestroyInstance();
    EXPECT_TRUE(Logged("Stop install thread"));
}

TEST_F(InstallThreadTest, StopWaitsForTheRunningStepAndLeavesTheQueueAlone)
{
    // The gate holds the opener mid-run until Release, which keeps the first record's step in
    // progress.
    OpenerGate gate(tools);
    InstallThread* thread = InstallThread::GetInstance();
    Installer* running = Record(ProductState::InstallInProgress, "Running");
    Installer* queued = Record(ProductState::InstallInProgress, "Queued");
    queued->SetErrorText("untouched");
    ASSERT_TRUE(thread->PushCommand(running));
    ASSERT_TRUE(thread->PushCommand(queued));
    ASSERT_TRUE(gate.WaitUntilReached());

    // DestroyInstance blocks until the running step ends, so it runs on another thread while this
    // one waits for the stop message and then opens the gate.
    std::thread stopper([] { InstallThread::DestroyInstance(); });
    bool stopRequested = WaitUntil([&] { return Logged("Stop install thread"); });
    gate.Release();
    stopper.join();

    ASSERT_TRUE(stopRequested);
    // The thread is gone: the outcome it kept in the record is there to apply.
    running->ApplyOutcome(running->GetOutcome());
    EXPECT_EQ(running->GetState(), ProductState::InstallComplete);
    EXPECT_FALSE(running->IsBusy());
    // The queued record was never taken, so its state and error text are exactly as they were
    // before.
    EXPECT_EQ(queued->GetState(), ProductState::InstallInProgress);
    EXPECT_EQ(queued->GetErrorText(), "untouched");
    EXPECT_EQ(tools.Calls(), (Calls{{"open", {"-W", running->GetInstallerPath()}}}));
}

// A stop while the disk-image tool hangs ends the tool (it ignores SIGTERM, so it is killed after the grace) and the
// thread with it, long before the tool's own bound; nothing is opened for the user afterwards.
TEST_F(InstallThreadTest, StopEndsARunningToolThatHangs)
{
    Brivane::Platform::InstallToolSettings settings = Brivane::Platform::CurrentInstallToolSettings();
    // After a 200 ms grace, a tool that ignores SIGTERM is killed.
    settings.toolGrace = std::chrono::milliseconds(200);
    Brivane::Platform::SetInstallToolSettingsForTesting(settings);
    HangingTool hanging(tools, "hdiutil", /*ignoresTerminate=*/true);
    const std::string image = dir.File("Product.dmg");
    WriteTestDiskImage(image, {{"Product.pkg", "package"}});
    auto record = std::make_unique<Installer>();
    record->SetDownloadInfo("https://h/Product.dmg", GetFileMd5(image), image);
    record->SetState(ProductState::InstallInProgress);
    ASSERT_TRUE(InstallThread::GetInstance()->PushCommand(record.get()));
    ASSERT_TRUE(hanging.WaitUntilReached());

    // The second lambda kills the tool only if the stop fails to end promptly, so the test never
    // hangs.
    EXPECT_TRUE(EndsPromptly([] { InstallThread::DestroyInstance(); }, [&] { hanging.Kill(); }));
    EXPECT_TRUE(hanging.RunIsGone());
    EXPECT_TRUE(log.Has("install", LogLevel::Warning,
                        "Ending " + tools.ToolPath("hdiutil") + " attach " + image + " -mountpoint " +
                            tools.MountPointBase() + ": the install thread stops"));
    // The attach is the only call, so nothing is opened for the user after the stop.
    EXPECT_EQ(tools.Calls(), (Calls{{"hdiutil", {"attach", image, "-mountpoint", tools.MountPointBase()}}}));
}

TEST_F(InstallThreadTest, ProgressAndStateMayBeReadWhileTheStepRuns)
{
    OpenerGate gate(tools);
    InstallThread* thread = InstallThread::GetInstance();
    Installer* record = Record(ProductState::InstallInProgress);
    record->SetProgress(0.5);
    ASSERT_TRUE(thread->PushCommand(record));
    // The window reads both on every tick while the install runs.
    ASSERT_TRUE(WaitUntil([&] { return record->GetProgress() == -1.0 && record->IsBusy(); }));
    ASSERT_TRUE(gate.WaitUntilReached());
    EXPECT_EQ(record->GetState(), ProductState::InstallInProgress);
    gate.Release();
    EXPECT_EQ(NextResult(), record);
    EXPECT_EQ(record->GetState(), ProductState::InstallComplete);
}

TEST_F(InstallThreadTest, CommandRingHolds128)
{
    OpenerGate gate(tools);
    InstallThread* thread = InstallThread::GetInstance();
    Installer* running = Record(ProductState::InstallInProgress, "Running");
    ASSERT_TRUE(thread->PushCommand(running));
    // With the thread held in the opener, none of the following commands is taken, so the ring
    // fills completely.
    ASSERT_TRUE(gate.WaitUntilReached());
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(thread->PushCommand(Record(ProductState::Unknown, "Queued" + std::to_string(i)))) << i;
    Installer* refused = Record(ProductState::Unknown, "Refused");
    // The 129th push is refused and logged at error level, and the record is not kept.
    EXPECT_FALSE(thread->PushCommand(refused));
    EXPECT_TRUE(log.Has("install", LogLevel::Error,
                        "Installer command for " + refused->GetInstallerPath() + " failed to be pushed in the queue."));
    gate.Release();

    std::set<Installer*> returned;
    for (int i = 0; i < 129; ++i)
        returned.insert(NextResult());
    EXPECT_EQ(returned.size(), 129u);
    EXPECT_EQ(returned.count(refused), 0u);
    EXPECT_EQ(returned.count(nullptr), 0u);
}

TEST_F(InstallThreadTest, FullResultRingWaitsForRoomInsteadOfLosingARecord)
{
    InstallThread* thread = InstallThread::GetInstance();
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(WaitUntil([&, record = Record(ProductState::Unknown, std::to_string(i))]
                              { return thread->PushCommand(record); }));
    Installer* last = Record(ProductState::Unknown, "Last");
    ASSERT_TRUE(WaitUntil([&] { return thread->PushCommand(last); }));
    // The result ring already holds 128 records, so the thread waits with the last record and logs
    // a warning instead of dropping it.
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            return log.Has("install", LogLevel::Warning,
                           "Result queue full: waiting for room for " + last->GetInstallerPath());
        }));

    std::set<Installer*> returned;
    for (int i = 0; i < 129; ++i)
        returned.insert(NextResult());
    EXPECT_EQ(returned.size(), 129u);
    EXPECT_EQ(returned.count(last), 1u);
    // After 129 pops the waiting record has been delivered, and nothing remains.
    EXPECT_FALSE(thread->HasResult());
}
} // namespace
