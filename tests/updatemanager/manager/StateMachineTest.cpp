/*
 * Parameterised tests that run the update manager's product state machine over HTTP and HTTPS
 * against the test server. They cover whole updates, forced and refused launches, pauses and
 * interruptions, the download queue, component downloads, the download folder and the hand-back of
 * install records. Each test publishes releases, adds products and launches operations, then
 * drives passes with RunUntil. It then checks the Journal's lines, the product states, the
 * recorded Range headers, the files in the download folder and the logged messages. Table tests
 * loop over rows under SCOPED_TRACE; where rows share a fixture, they use their own product keys
 * or file names, or remake the manager.
 */
#include "tests/updatemanager/manager/StateMachineFixture.h"

#include "tests/server/ServerSetup.h"
#include "updatemanager/src/installation/InstallThread.h"
#include "updatemanager/src/records/ProductState.h"

#include <algorithm>
#include <filesystem>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const ProductKey kA("A", "soft");
const ProductKey kB("B", "soft");
// The total that download progress fractions are measured against. For example, 98304 bytes in
// gives 98304 / 200000 = 0.49152.
constexpr std::size_t kFileSize = 200000;

// Holds when the values never decrease and each lies in [0, 1]; it also holds for an empty list.
// Completion events report 100.0, so they must be left out first (Journal::ProgressOf does this).
bool NeverGoesBack(const std::vector<double>& values)
{
    return std::is_sorted(values.begin(), values.end()) &&
           std::all_of(values.begin(), values.end(), [](double value) { return value >= 0.0 && value <= 1.0; });
}

// The exact confirm file text the manager is expected to write: four-space indent, the size as a
// quoted string, and a final newline. Files made by PlaceConfirmedDownload use a compact form
// instead, which the manager only reads.
std::string ConfirmText(const std::string& content, const std::string& extension)
{
    return "{\n    \"size\": \"" + std::to_string(content.size()) + "\",\n    \"checksum\": \"" + Md5Of(content) +
           "\",\n    \"extension\": \"" + extension + "\"\n}\n";
}

struct OutcomeCase
{
    const char* name;
    const char* sku;
    bool rescanned; // a scanner finds the installed version in the extracted files
    // The product's state after the finished install has been collected.
    int finalState;
    bool success;
};

TEST_P(StateMachineTest, WholeUpdateFromUpdateNeededToInstallComplete)
{
    // Product A loads a scanner definition, so its install ends UpToDate and succeeds. Product B
    // loads none, so it falls back to InstallerAvailable and reports a failed install, even though
    // it too passes through "install complete".
    for (const OutcomeCase& row : {OutcomeCase{"Rescanned", "A", true, ProductState::UpToDate, true},
                                   OutcomeCase{"RegisteredOnly", "B", false, ProductState::InstallerAvailable, false}})
    {
        SCOPED_TRACE(row.name);
        std::string sku = row.sku;
        ProductKey key(sku, "soft");
        // Each row installs into its own folder.
        std::string installed = dir.File(std::string("Installed-") + row.name);
        // The scanner rule reads the info.json that the archive installs. Remake loads this
        // definition only for the rescanned row.
        std::string definition = dir.Write(sku + ".json", R"({"scanner": [{"sku": ")" + sku +
                                                              R"(", "name": "Tone Bench", "rules": [{"json": ")" +
                                                              installed + R"(/Tone Bench/info.json"}]}]})");
        std::string archive = Archive();
        Publish(sku, sku + ".zip", archive);
        std::string download = InDownloads(sku + ".zip");
        // Mode 0 downloads without the queue, as in the NoQueueMode row further down.
        Remake(0, row.rescanned ? definition : "");
        manager->AddProduct(Product(sku));
        ASSERT_EQ(State(sku), ProductState::UpdateNeeded);

        // Made after AddProduct, so the lines start with the download's own events.
        Journal journal(*manager);
        bool confirmedWhenDone = false;
        // At the moment the completion event is sent, the confirm file must already exist and the
        // state must already be InstallerAvailable.
        journal.onProgress = [&](const DownloadProgressEvent& event)
        {
            if (event.completed)
                confirmedWhenDone = fs::exists(download + ".confirm") && State(sku) == ProductState::InstallerAvailable;
        };
        journal.onChanged = [&](const ProductKey& changed, int state)
        {
            // The finished check stops a second install launch when, in product B's row, the state
            // falls back to InstallerAvailable after collection.
            if (state == ProductState::InstallerAvailable && journal.finished.empty())
            {
                EXPECT_TRUE(manager->LaunchInstall(changed, 0, "--quiet", installed, ""));
            }
        };
        ASSERT_TRUE(manager->LaunchDownload(key, LaunchDownloadFlags::Force, "", ""));
        EXPECT_EQ(State(sku), ProductState::DownloadInProgress);
        // RunUntil collects finished installs by default; without that collection no finished
        // event would arrive.
        ASSERT_TRUE(RunUntil([&] { return !journal.finished.empty(); }));

        EXPECT_EQ(
            WithoutProgress(journal.Condensed()),
            (Lines{"done " + sku, "changed " + sku + " installer available", "changed " + sku + " install in progress",
                   "changed " + sku + " install complete", "finished " + sku + (row.success ? " ok" : " failed")}));
        // Progress events from one run must never go backwards.
        EXPECT_TRUE(NeverGoesBack(journal.ProgressOf(sku)));
        EXPECT_EQ(journal.progress.back().progress, 100.0);
        EXPECT_TRUE(confirmedWhenDone);
        EXPECT_EQ(State(sku), row.finalState);
        EXPECT_EQ(ReadWholeFile(download), archive);
        EXPECT_EQ(ReadWholeFile(download + ".confirm"), ConfirmText(archive, ".zip"));
        EXPECT_EQ(ReadWholeFile(installed + "/Tone Bench/info.json"), R"({"version": "2.0"})");
        EXPECT_EQ(ReadWholeFile(installed + "/Tone Bench/Payload.bin"), PatternBytes(150000));
        // A single request with no Range header: the file was fetched whole, in one go.
        EXPECT_EQ(Ranges(sku + ".zip"), Lines{""});

        EXPECT_TRUE(log.Has("update_manager", LogLevel::Info, " Launch download for Tone Bench (soft/" + sku + ")"));
        EXPECT_TRUE(
            log.Has("update_manager", LogLevel::Info,
                    "State for product " + sku + " (soft) switch from download in progress to installer available"));
        EXPECT_TRUE(log.Has("update_manager", LogLevel::Notice,
                            "Installation of Tone Bench" + download + " complete with status install complete"));
        EXPECT_TRUE(log.Has("update_manager", LogLevel::Notice,
                            "Install of product 'soft/" + sku + "' " +
                                (row.success ? "succeeded" : "failed or was cancelled")));
    }
}

// A confirmed download of other bytes ('x' bytes of the same size, with the real checksum) puts A
// in InstallerAvailable as soon as it is added. A plain launch is refused. A forced launch stops,
// deletes and downloads again from byte 0, and does not resume from the file on disk.
TEST_P(StateMachineTest, ForceFromInstallerAvailableDeletesTheFilesFirst)
{
    std::string content = PatternBytes(kFileSize);
    Publish("A", "Setup.dmg", content);
    // An earlier complete download of other bytes, which a resume would take for the start of this one.
    PlaceConfirmedDownload("Setup.dmg", std::string(kFileSize, 'x'), Md5Of(content));
    manager->AddProduct(Product("A"));
    ASSERT_EQ(State(), ProductState::InstallerAvailable);

    EXPECT_FALSE(manager->LaunchDownload(kA, 0, "", ""));
    EXPECT_TRUE(log.Has("update_manager", LogLevel::Warning,
                        " Attempt to launch download for Tone Bench (soft/A) but status is installer available"));
    EXPECT_EQ(State(), ProductState::InstallerAvailable);

    // Made after the refused launch, so only the forced run's events are recorded.
    Journal journal(*manager);
    ASSERT_TRUE(manager->LaunchDownload(kA, LaunchDownloadFlags::Force, "", ""));
    EXPECT_EQ(State(), ProductState::DownloadInProgress);
    EXPECT_TRUE(log.Has("update_manager", LogLevel::Info, "Stop download for Tone Bench (A)"));
    ASSERT_TRUE(RunUntil([&] { return State() != ProductState::DownloadInProgress; }));
    EXPECT_EQ(State(), ProductState::InstallerAvailable);
    // No Range header, so the stale bytes were not used as the start of the download.
    EXPECT_EQ(Ranges("Setup.dmg"), Lines{""});
    EXPECT_EQ(ReadWholeFile(InDownloads("Setup.dmg")), content);
    // The confirm file is rewritten from the served content.
    EXPECT_EQ(ReadWholeFile(InDownloads("Setup.dmg.confirm")), ConfirmText(content, ".dmg"));
    EXPECT_EQ(WithoutProgress(journal.Condensed()), (Lines{"done A", "changed A installer available"}));
}

struct RefusalCase
{
    const char* name;
    std::function<bool(UpdateManager&)> call;
    int level;
    std::string message;
};

TEST_P(StateMachineTest, RefusalsAreLoggedAndChangeNothing)
{
    // A's release has one component, named Core, of kind "core". The name and kind rows below are
    // checked against it.
    Publish("A", "Setup.dmg", PatternBytes(kFileSize),
            R"(, "components": [{"name": "Core", "kind": "core", "hash": "h1", "checksum": "c1", "size": 10,
                                 "permalink": "https://h/core.zip"}])");
    // N's link ends in "..", so it gives no usable file name.
    server->AddResourceEntry("soft", "N", Release("N", server->BaseUrl() + "/files/..", "x"));
    manager->AddProduct(Product("A"));
    manager->AddProduct(Product("N"));
    ASSERT_EQ(State("A"), ProductState::UpdateNeeded);
    ASSERT_EQ(State("N"), ProductState::UpdateNeeded);
    const ProductKey ghost("GHOST", "soft");
    const ProductKey unnamed("N", "soft");

    for (const RefusalCase& row :
         {
             RefusalCase{"LaunchUnknown", [&](UpdateManager& m) { return m.LaunchDownload(ghost, 0, "", ""); },
                         LogLevel::Error, "Could not find product info for GHOST while launching download"},
             RefusalCase{"StopUnknown", [&](UpdateManager& m) { return m.StopDownload(ghost); }, LogLevel::Error,
                         "Could not find product info for GHOST while stopping download"},
             RefusalCase{"CancelUnknown", [&](UpdateManager& m) { return m.CancelDownload(ghost); }, LogLevel::Error,
                         "Could not find product info for GHOST while stopping download"},
             RefusalCase{"InstallUnknown", [&](UpdateManager& m) { return m.LaunchInstall(ghost, 0, "", "", ""); },
                         LogLevel::Warning, "Could not find product info for GHOST while launching install"},
             RefusalCase{"InstallNotDownloaded", [&](UpdateManager& m) { return m.LaunchInstall(kA, 1, "", "", ""); },
                         LogLevel::Warning,
                         "Attempt to launch installer for Tone Bench (A) but installer is not available."},
             RefusalCase{"NoComponentOfThatName",
                         [&](UpdateManager& m) { return m.LaunchDownload(kA, 0, "core", "Nope"); }, LogLevel::Error,
                         "Component Nope not found for product Tone Bench"},
             RefusalCase{"NoComponentOfThatKind", [&](UpdateManager& m) { return m.LaunchDownload(kA, 0, "fx", ""); },
                         LogLevel::Error, "Component fx not found for product Tone Bench"},
             RefusalCase{"RefusedFileName", [&](UpdateManager& m) { return m.LaunchDownload(unnamed, 0, "", ""); },
                         LogLevel::Error,
                         "Can't start downloading Tone Bench: no download address or no file for " + server->BaseUrl() +
                             "/files/.."},
         })
    {
        SCOPED_TRACE(row.name);
        // Every refusal returns false, logs its message at its level, and leaves both states
        // unchanged.
        EXPECT_FALSE(row.call(*manager));
        EXPECT_TRUE(log.Has("update_manager", row.level, row.message));
        EXPECT_EQ(State("A"), ProductState::UpdateNeeded);
        EXPECT_EQ(State("N"), ProductState::UpdateNeeded);
    }
    EXPECT_EQ(manager->GetProducts().size(), 2u);
    // No row sent a request for A's file.
    EXPECT_EQ(Ranges("Setup.dmg"), Lines{});
}

struct BreakCase
{
    const char* name;
    Fault fault;
    bool stopped;       // the test stops the download while the server stalls
    int state;          // after the pass that sees the download end
    Lines lastLines;    // the journal's last lines then
    int stateAfterStop; // after a StopDownload at rest
    // The first entry is the first download's Range header, the second the relaunch's.
    Lines ranges;       // of the first download and of the relaunch
};

Fault Once(Fault fault)
{
    // Limiting the fault to one time lets the relaunch reach InstallerAvailable with the whole
    // file.
    fault.times = 1;
    return fault;
}

// A connection closed after 100000 bytes ends as DownloadInterrupted. A stall that the test stops
// ends as DownloadPaused. A 404 ends as DownloadError. A StopDownload at rest turns Interrupted
// into Paused and leaves the other two states as they are. The relaunch resumes with a Range
// header, except after the error, where it starts again from byte 0.
TEST_P(StateMachineTest, PausesAndInterruptionsAreMappedAndResumeTheFileOnDisk)
{
    for (const BreakCase& row :
         {BreakCase{"Interrupted", Once(Failing(Fault::Kind::CloseAfter, 100000)), false,
                    ProductState::DownloadInterrupted, Lines{"interrupted A", "changed A download interrupted"},
                    ProductState::DownloadPaused, Lines{"", "bytes=67232-"}},
          BreakCase{"Paused", Once(Failing(Fault::Kind::StallAfter, 98304)), true, ProductState::DownloadPaused,
                    Lines{"progress A", "changed A download paused"}, ProductState::DownloadPaused,
                    Lines{"", "bytes=65536-"}},
          BreakCase{"Failed", Once(Answering(404, "gone")), false, ProductState::DownloadError,
                    Lines{"changed A download error"}, ProductState::DownloadError, Lines{"", ""}}})
    {
        SCOPED_TRACE(row.name);
        // Each row gets a new manager, and the file is named after the row, so Ranges sees only
        // this row's requests.
        Remake(0);
        std::string file = std::string(row.name) + ".dmg";
        std::string content = PatternBytes(kFileSize);
        server->AddResourceEntry("soft", "A", Release("A", server->FileUrl(file), content));
        server->AddFile(file, content);
        server->SetFault("/files/" + file, row.fault);
        manager->AddProduct(Product("A"));
        Journal journal(*manager);

        ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
        // A second launch while a download is running is refused, with a warning.
        EXPECT_FALSE(manager->LaunchDownload(kA, 0, "", ""));
        EXPECT_TRUE(log.Has("update_manager", LogLevel::Warning,
                            " Attempt to launch download for Tone Bench (soft/A) but status is download in progress"));
        if (row.stopped)
        {
            // Twelve whole chunks come, then nothing until the download is stopped.
            ASSERT_TRUE(
                RunUntil([&] { return !journal.progress.empty() && journal.progress.back().progress >= 0.49152; }));
            EXPECT_TRUE(manager->StopDownload(kA));
            // Stopping is accepted, but the state changes only when a later pass sees the
            // downloader end.
            EXPECT_EQ(State(), ProductState::DownloadInProgress);
        }
        ASSERT_TRUE(RunUntil([&] { return State() != ProductState::DownloadInProgress; }));
        EXPECT_EQ(State(), row.state);
        Lines lines = journal.Condensed();
        ASSERT_GE(lines.size(), row.lastLines.size());
        EXPECT_EQ(Lines(lines.end() - static_cast<long>(row.lastLines.size()), lines.end()), row.lastLines);
        // Exactly one state change is expected, the final one; no other product-changed event
        // comes while downloading.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.rfind("changed ", 0) == 0; }),
                  1);
        EXPECT_TRUE(NeverGoesBack(journal.ProgressOf("A")));

        EXPECT_TRUE(manager->StopDownload(kA));
        EXPECT_EQ(State(), row.stateAfterStop);
        // The fault has already fired once, so this run is served in full and ends
        // InstallerAvailable.
        ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
        ASSERT_TRUE(RunUntil([&] { return State() != ProductState::DownloadInProgress; }));
        EXPECT_EQ(State(), ProductState::InstallerAvailable);
        EXPECT_EQ(Ranges(file), row.ranges);
        EXPECT_EQ(ReadWholeFile(InDownloads(file)), content);
    }
}

struct QueueCase
{
    const char* name;
    std::string first, second;
    Fault faultOfFirst;
    int stateOfFirst;
    Lines lines;
};

// In queue mode (1), a second launch waits in WaitingForOtherDownloads until the first download
// ends, whether it completes or fails with a 404. The queue keeps launch order and is empty once
// both have ended.
TEST_P(StateMachineTest, InQueueModeTheSecondWaitsUntilTheFirstEnds)
{
    for (const QueueCase& row :
         {QueueCase{"Completed", "A", "B", Fault{}, ProductState::InstallerAvailable,
                    Lines{"done A", "changed A installer available", "done B", "changed B installer available"}},
          QueueCase{"Failed", "C", "D", Once(Answering(404, "gone")), ProductState::DownloadError,
                    Lines{"changed C download error", "done D", "changed D installer available"}}})
    {
        SCOPED_TRACE(row.name);
        Remake(1);
        for (const std::string& sku : {row.first, row.second})
        {
            Publish(sku, sku + ".dmg", PatternBytes(kFileSize));
            manager->AddProduct(Product(sku));
        }
        server->SetFault("/files/" + row.first + ".dmg", row.faultOfFirst);
        Journal journal(*manager);
        // Stays -1 if the first product never sends a change event.
        int secondWhenFirstChanged = -1;
        journal.onChanged = [&](const ProductKey& key, int)
        {
            if (key.key == row.first)
                secondWhenFirstChanged = State(row.second);
        };

        ASSERT_TRUE(manager->LaunchDownload(ProductKey(row.first, "soft"), 0, "", ""));
        ASSERT_TRUE(manager->LaunchDownload(ProductKey(row.second, "soft"), 0, "", ""));
        EXPECT_EQ(State(row.first), ProductState::DownloadInProgress);
        EXPECT_EQ(State(row.second), ProductState::WaitingForOtherDownloads);
        EXPECT_EQ(QueuedKeys(), (Lines{row.first, row.second}));
        // The loop runs until the second product, not the first, is available, so the Failed row
        // ends even though its first product ends in DownloadError.
        ASSERT_TRUE(RunUntil([&] { return State(row.second) == ProductState::InstallerAvailable; }));
        EXPECT_EQ(State(row.first), row.stateOfFirst);
        EXPECT_EQ(secondWhenFirstChanged, ProductState::DownloadInProgress);
        EXPECT_EQ(WithoutProgress(journal.Condensed()), row.lines);
        EXPECT_EQ(QueuedKeys(), Lines{});
    }
}

// A is stalled at 98304 bytes when B is launched at the head of the queue. B starts at once, A's
// state still reads DownloadInProgress, and the queue lists B ahead of A. A then reports a pause,
// B completes, and A resumes from the file on disk and completes after B.
TEST_P(StateMachineTest, AQueueHeadLaunchPausesTheRunningDownloadWhichResumesAfterIt)
{
    Remake(1);
    std::string content = PatternBytes(kFileSize);
    for (std::string sku : {"A", "B"})
    {
        Publish(sku, sku + ".dmg", content);
        manager->AddProduct(Product(sku));
    }
    server->SetFault("/files/A.dmg", Once(Failing(Fault::Kind::StallAfter, 98304)));
    Journal journal(*manager);
    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_TRUE(RunUntil([&] { return !journal.progress.empty() && journal.progress.back().progress >= 0.49152; }));

    // The test never calls StopDownload on A; only B's launch ends A's stalled run.
    ASSERT_TRUE(manager->LaunchDownload(kB, LaunchDownloadFlags::QueueHead, "", ""));
    EXPECT_EQ(State("B"), ProductState::DownloadInProgress);
    EXPECT_EQ(State("A"), ProductState::DownloadInProgress);
    EXPECT_EQ(QueuedKeys(), (Lines{"B", "A"}));
    ASSERT_TRUE(RunUntil([&] { return State("A") == ProductState::InstallerAvailable && State("B") == State("A"); }));
    EXPECT_EQ(WithoutProgress(journal.Condensed()),
              (Lines{"changed A download paused", "done B", "changed B installer available", "done A",
                     "changed A installer available"}));
    // The same resume offset as the Paused row of the break cases.
    EXPECT_EQ(Ranges("A.dmg"), (Lines{"", "bytes=65536-"}));
    EXPECT_EQ(ReadWholeFile(InDownloads("A.dmg")), content);
    EXPECT_EQ(QueuedKeys(), Lines{});
}

struct ImmediateCase
{
    const char* name;
    int downloadMode;
    std::string first, second;
    int secondFlags;
    Lines queuedWhileRunning;
};

TEST_P(StateMachineTest, WithoutTheQueueBothDownloadsStartAtOnce)
{
    // Mode 0 has no queue, so the queue stays empty. In mode 1, BypassQueue starts the second
    // download at once and leaves only the first in the queue.
    for (const ImmediateCase& row :
         {ImmediateCase{"NoQueueMode", 0, "A", "B", 0, Lines{}},
          ImmediateCase{"BypassQueue", 1, "C", "D", LaunchDownloadFlags::BypassQueue, Lines{"C"}}})
    {
        SCOPED_TRACE(row.name);
        Remake(row.downloadMode);
        for (const std::string& sku : {row.first, row.second})
        {
            Publish(sku, sku + ".dmg", PatternBytes(kFileSize));
            manager->AddProduct(Product(sku));
        }
        ASSERT_TRUE(manager->LaunchDownload(ProductKey(row.first, "soft"), 0, "", ""));
        ASSERT_TRUE(manager->LaunchDownload(ProductKey(row.second, "soft"), row.secondFlags, "", ""));
        EXPECT_EQ(State(row.first), ProductState::DownloadInProgress);
        EXPECT_EQ(State(row.second), ProductState::DownloadInProgress);
        EXPECT_EQ(QueuedKeys(), row.queuedWhileRunning);
        ASSERT_TRUE(RunUntil(
            [&]
            {
                return State(row.first) == ProductState::InstallerAvailable &&
                       State(row.second) == ProductState::InstallerAvailable;
            }));
        EXPECT_EQ(QueuedKeys(), Lines{});
    }
}

// A is already available from a placed download, so a plain launch is refused and does not add A
// to the queue. B is UpdateNeeded; its forced launch still joins the queue normally, at its head,
// and C waits behind it.
TEST_P(StateMachineTest, InQueueModeARefusedLaunchLeavesTheQueueAndAForcedOneKeepsItsPlace)
{
    Remake(1);
    for (std::string sku : {"A", "B", "C"})
        Publish(sku, sku + ".dmg", PatternBytes(kFileSize));
    // The same bytes and checksum that A's release publishes, so the confirm file is valid for A.
    PlaceConfirmedDownload("A.dmg", PatternBytes(kFileSize), Md5Of(PatternBytes(kFileSize)));
    for (std::string sku : {"A", "B", "C"})
        manager->AddProduct(Product(sku));
    ASSERT_EQ(State("A"), ProductState::InstallerAvailable);

    EXPECT_FALSE(manager->LaunchDownload(kA, 0, "", ""));
    EXPECT_EQ(QueuedKeys(), Lines{});
    ASSERT_TRUE(manager->LaunchDownload(kB, LaunchDownloadFlags::Force, "", ""));
    ASSERT_TRUE(manager->LaunchDownload(ProductKey("C", "soft"), 0, "", ""));
    EXPECT_EQ(State("B"), ProductState::DownloadInProgress);
    EXPECT_EQ(State("C"), ProductState::WaitingForOtherDownloads);
    EXPECT_EQ(QueuedKeys(), (Lines{"B", "C"}));
    ASSERT_TRUE(RunUntil([&] { return State("C") == ProductState::InstallerAvailable; }));
    EXPECT_EQ(State("B"), ProductState::InstallerAvailable);
    EXPECT_EQ(QueuedKeys(), Lines{});
}

// The test server serves three components.
class ComponentDownloadTest : public StateMachineTest
{
protected:
    // Member initialisers run before this body, so `components` is already filled. Each component
    // is served as "<kind>.zip".
    ComponentDownloadTest()
    {
        for (const Component& component : components)
            server->AddFile(component.kind + ".zip", component.content);
    }

    // Makes them the components of the server's latest release of `sku`; the hash "force" of the first one makes
    // the install go component by component.
    void OfferComponents(const std::string& sku, bool forced)
    {
        std::string list;
        for (const Component& component : components)
        {
            // `list` is empty only on the first pass, so only the first component gets the "force"
            // hash.
            std::string hash = forced && list.empty() ? "force" : component.hash;
            list += std::string(list.empty() ? "" : ", ") + R"({"name": ")" + component.name + R"(", "kind": ")" +
                    component.kind + R"(", "hash": ")" + hash + R"(", "checksum": ")" + Md5Of(component.content) +
                    R"(", "size": )" + std::to_string(component.content.size()) + R"(, "permalink": ")" +
                    server->FileUrl(component.kind + ".zip") + "\"}";
        }
        // The whole installer is also published as Setup.dmg, so tests can check that a component
        // download never fetches it.
        Publish(sku, "Setup.dmg", "the whole installer", R"(, "components": [)" + list + "]");
    }

    // Offers the components to "A", installed component by component, and downloads them all.
    void DownloadOfferedComponents()
    {
        // Its ASSERTs return only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop the test itself.
        OfferComponents("A", true);
        manager->AddProduct(Product("A"));
        ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
        ASSERT_TRUE(RunUntil([&] { return State() != ProductState::DownloadInProgress; }));
        ASSERT_EQ(State(), ProductState::InstallerAvailable);
    }

    struct Component
    {
        std::string name, kind, hash, content;
    };
    // The sizes add up to 200000 bytes, the same total as kFileSize, so progress fractions work
    // out as in the single-file tests.
    std::vector<Component> components{{"Core", "core", "h1", PatternBytes(40000)},
                                      {"Effects", "fx", "h2", PatternBytes(100000)},
                                      {"Extra", "extra", "h3", PatternBytes(60000)}};
};

// Progress covers the whole component list. With Core done and 49152 bytes of Effects in, progress
// is (40000 + 49152) / 200000 = 0.44576 and the downloaded bytes are 89152. After a stop and
// relaunch, progress still never goes back, the whole installer is never requested, and all three
// components are available when the completion event is sent.
TEST_P(ComponentDownloadTest, ProgressSpreadsOverTheListAndNeverGoesBack)
{
    // Six whole chunks of Effects come, then nothing until the download is stopped.
    server->SetFault("/files/fx.zip", Once(Failing(Fault::Kind::StallAfter, 49152)));
    OfferComponents("A", true);
    manager->AddProduct(Product("A"));
    ASSERT_TRUE(Info("A").installer.IsComponentInstall());
    Journal journal(*manager);
    std::vector<int> statesWhenDone;
    // Only the completion event records anything. The first run is stopped, so it sends none; this
    // fills in only after the relaunch.
    journal.onProgress = [&](const DownloadProgressEvent& event)
    {
        if (!event.completed)
            return;
        for (const InstallerComponent& component : Info("A").installer.GetComponents())
            statesWhenDone.push_back(component.state);
    };

    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    // Core (40000 of 200000 bytes) is done and 49152 bytes of Effects are in.
    ASSERT_TRUE(RunUntil([&] { return !journal.progress.empty() && journal.progress.back().progress >= 0.44576; }));
    EXPECT_DOUBLE_EQ(journal.progress.back().progress, 0.44576);
    ASSERT_TRUE(manager->StopDownload(kA));
    ASSERT_TRUE(RunUntil([&] { return State() != ProductState::DownloadInProgress; }));
    EXPECT_EQ(State(), ProductState::DownloadPaused);
    EXPECT_TRUE(NeverGoesBack(journal.ProgressOf("A")));
    // An extra pass at rest does not change the paused state.
    manager->UpdateProductStates();
    EXPECT_EQ(State(), ProductState::DownloadPaused);
    EXPECT_EQ(Info("A").installer.GetDownloadedBytes(), 89152u);

    std::size_t firstRun = journal.progress.size();
    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_TRUE(RunUntil([&] { return !statesWhenDone.empty(); }));
    std::vector<double> secondRun;
    // `index + 1` leaves out the final event, which is the completion event at 100.0.
    for (std::size_t index = firstRun; index + 1 < journal.progress.size(); ++index)
        secondRun.push_back(journal.progress[index].progress);
    EXPECT_TRUE(NeverGoesBack(secondRun));
    EXPECT_EQ(journal.progress.back().progress, 100.0);
    EXPECT_TRUE(journal.progress.back().completed);

    // The bytes on disk were spread over the components in their order: each resumes where it stood.
    EXPECT_EQ(Ranges("core.zip"), (Lines{"", "bytes=7232-"}));
    EXPECT_EQ(Ranges("fx.zip"), (Lines{"", "bytes=16384-"}));
    EXPECT_EQ(Ranges("extra.zip"), Lines{""});
    EXPECT_EQ(Ranges("Setup.dmg"), Lines{});
    // Three entries, one per component, all recorded from that single completion event.
    EXPECT_EQ(statesWhenDone, (std::vector<int>(3, ProductState::InstallerAvailable)));
    for (const Component& component : components)
    {
        SCOPED_TRACE(component.kind);
        EXPECT_EQ(ReadWholeFile(InDownloads(component.kind + ".zip")), component.content);
        EXPECT_EQ(ReadWholeFile(InDownloads(component.kind + ".zip.confirm")), ConfirmText(component.content, ".zip"));
    }
    EXPECT_FALSE(fs::exists(InDownloads("Setup.dmg.confirm")));
}

struct ChosenCase
{
    const char* name;
    std::string kind;
    std::string componentName;
    std::size_t component;
};

TEST_P(ComponentDownloadTest, OneComponentByNameOrKindGetsItsOwnConfirmFile)
{
    OfferComponents("A", false);
    manager->AddProduct(Product("A"));
    ASSERT_FALSE(Info("A").installer.IsComponentInstall());
    // Without the "force" hash this is not a component install, yet one component can be asked
    // for. By kind "fx" alone it is Effects; with the name "Extra" the name picks Extra even
    // though the kind given is "fx".
    for (const ChosenCase& row : {ChosenCase{"ByKind", "fx", "", 1}, ChosenCase{"ByName", "fx", "Extra", 2}})
    {
        SCOPED_TRACE(row.name);
        const Component& chosen = components[row.component];
        ASSERT_TRUE(manager->LaunchDownload(kA, 0, row.kind, row.componentName));
        ASSERT_TRUE(RunUntil([&] { return State() != ProductState::DownloadInProgress; }));
        EXPECT_EQ(ReadWholeFile(InDownloads(chosen.kind + ".zip")), chosen.content);
        EXPECT_EQ(ReadWholeFile(InDownloads(chosen.kind + ".zip.confirm")), ConfirmText(chosen.content, ".zip"));
        EXPECT_FALSE(fs::exists(InDownloads("Setup.dmg.confirm")));
        EXPECT_EQ(Ranges(chosen.kind + ".zip"), Lines{""});
    }
    // Core is never requested in either row.
    EXPECT_EQ(Ranges("core.zip"), Lines{});
}

TEST_P(ComponentDownloadTest, NothingToDownloadWhenEveryComponentIsInstalled)
{
    OfferComponents("A", true);
    // Each component has an info file with version "1.0" and the same hash as the offer. The state
    // still reads UpdateNeeded, but the launch is refused because no component needs installing.
    ProductDescription local = Product("A");
    local.prefsPath = dir.File("Prefs/Tone Bench/");
    for (const Component& component : components)
    {
        // Comparing addresses picks out the first component, the one offered with the "force"
        // hash.
        std::string hash = &component == &components.front() ? "force" : component.hash;
        dir.Write("Prefs/Tone Bench/Install/" + component.kind + ".info", "1.0\n" + hash + "\n");
    }
    manager->AddProduct(local);
    ASSERT_EQ(State(), ProductState::UpdateNeeded);
    EXPECT_FALSE(manager->LaunchDownload(kA, 0, "", ""));
    EXPECT_TRUE(log.Has("update_manager", LogLevel::Error,
                        "Can't start downloading components for product Tone Bench: no components to install.'"));
    EXPECT_EQ(State(), ProductState::UpdateNeeded);
}

TEST_P(ComponentDownloadTest, ACompletedComponentDownloadStaysComplete)
{
    ASSERT_NO_FATAL_FAILURE(DownloadOfferedComponents());
    // Passes after a completed component download keep InstallerAvailable and report 0 downloaded
    // bytes. A relaunch is refused, and re-adding the product keeps the state.
    for (int pass = 0; pass < 3; ++pass)
        manager->UpdateProductStates();
    EXPECT_EQ(State(), ProductState::InstallerAvailable);
    EXPECT_EQ(Info("A").installer.GetDownloadedBytes(), 0u);
    EXPECT_FALSE(manager->LaunchDownload(kA, 0, "", ""));
    manager->AddProduct(Product("A"));
    EXPECT_EQ(State(), ProductState::InstallerAvailable);
    for (const Component& component : components)
    {
        SCOPED_TRACE(component.kind);
        // Each component was requested exactly once, by the original download.
        EXPECT_EQ(Ranges(component.kind + ".zip"), Lines{""});
    }
    EXPECT_TRUE(manager->LaunchInstall(kA, 1, "", dir.File("Installed"), ""));
}

TEST_P(ComponentDownloadTest, AResumeFetchesOnlyTheComponentsNotDownloadedYet)
{
    ASSERT_NO_FATAL_FAILURE(DownloadOfferedComponents());

    // The next release adds a component: the three downloaded ones stay as they are.
    components.push_back(Component{"Presets", "presets", "h4", PatternBytes(30000)});
    server->AddFile("presets.zip", components.back().content);
    OfferComponents("A", true);
    ASSERT_TRUE(manager->RefreshProduct(kA));
    // Three of four components are on disk, so the refresh reports the download as paused, not as
    // needing an update.
    ASSERT_EQ(State(), ProductState::DownloadPaused);
    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_TRUE(RunUntil([&] { return State() != ProductState::DownloadInProgress; }));
    EXPECT_EQ(State(), ProductState::InstallerAvailable);
    for (const Component& component : components)
    {
        SCOPED_TRACE(component.kind);
        // One request per file: the first three from the original download, Presets from the
        // resumed one.
        EXPECT_EQ(Ranges(component.kind + ".zip"), Lines{""});
        EXPECT_TRUE(ReadWholeFile(InDownloads(component.kind + ".zip")) == component.content);
        EXPECT_EQ(ReadWholeFile(InDownloads(component.kind + ".zip.confirm")), ConfirmText(component.content, ".zip"));
    }
}

TEST_P(ComponentDownloadTest, AComponentRepublishedUnderItsLinkIsDownloadedWithItsNewChecksum)
{
    ASSERT_NO_FATAL_FAILURE(DownloadOfferedComponents());

    // The same link now delivers other bytes of the same size, which the confirm file cannot tell apart.
    Component& effects = components[1];
    // Flipping one byte keeps the size but changes the MD5. On refresh, only the checksum shows
    // the change; it must make the manager delete fx.zip and its confirm file and fetch the file
    // again from byte 0.
    effects.content[0] = static_cast<char>(effects.content[0] ^ 0x55);
    server->AddFile(effects.kind + ".zip", effects.content);
    OfferComponents("A", true);
    ASSERT_TRUE(manager->RefreshProduct(kA));
    EXPECT_FALSE(fs::exists(InDownloads("fx.zip")));
    EXPECT_FALSE(fs::exists(InDownloads("fx.zip.confirm")));
    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_TRUE(RunUntil([&] { return State() != ProductState::DownloadInProgress; }));
    EXPECT_EQ(State(), ProductState::InstallerAvailable);
    // Two requests without a Range header: the original download and the fresh one.
    EXPECT_EQ(Ranges("fx.zip"), (Lines{"", ""}));
    for (const Component& component : components)
    {
        SCOPED_TRACE(component.kind);
        EXPECT_TRUE(ReadWholeFile(InDownloads(component.kind + ".zip")) == component.content);
        EXPECT_EQ(ReadWholeFile(InDownloads(component.kind + ".zip.confirm")), ConfirmText(component.content, ".zip"));
    }
}

TEST_P(ComponentDownloadTest, ComponentsWhoseLinksEndInTheSameNameGetFilesOfTheirOwn)
{
    std::string list;
    for (const Component& component : components)
    {
        std::string name = component.kind + "/data.zip";
        server->AddFile(name, component.content);
        std::string hash = list.empty() ? "force" : component.hash;
        list += std::string(list.empty() ? "" : ", ") + R"({"name": ")" + component.name + R"(", "kind": ")" +
                component.kind + R"(", "hash": ")" + hash + R"(", "checksum": ")" + Md5Of(component.content) +
                R"(", "size": )" + std::to_string(component.content.size()) + R"(, "permalink": ")" +
                server->FileUrl(name) + "\"}";
    }
    Publish("A", "data.zip", "the whole installer", R"(, "components": [)" + list + "]");
    manager->AddProduct(Product("A"));
    const std::vector<InstallerComponent>& recorded = Info("A").installer.GetComponents();
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(Info("A").installer.GetInstallerPath(), InDownloads("data.zip"));
    EXPECT_EQ(recorded[0].localPath, InDownloads("data-1.zip"));
    EXPECT_EQ(recorded[1].localPath, InDownloads("data-2.zip"));
    EXPECT_EQ(recorded[2].localPath, InDownloads("data-3.zip"));

    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_TRUE(RunUntil([&] { return State() != ProductState::DownloadInProgress; }));
    EXPECT_EQ(State(), ProductState::InstallerAvailable);
    for (std::size_t index = 0; index < components.size(); ++index)
    {
        SCOPED_TRACE(components[index].kind);
        std::string path = InDownloads("data-" + std::to_string(index + 1) + ".zip");
        EXPECT_TRUE(ReadWholeFile(path) == components[index].content);
        EXPECT_EQ(ReadWholeFile(path + ".confirm"), ConfirmText(components[index].content, ".zip"));
    }
}

// Each size is the largest signed 64-bit value, so the three sizes overflow when added. The launch
// itself is accepted, but the downloader refuses the list: the download ends in DownloadError and
// no component is requested.
TEST_P(ComponentDownloadTest, SizesThatAddUpBeyondAFileSizeAreRefused)
{
    std::string list;
    for (const Component& component : components)
    {
        std::string hash = list.empty() ? "force" : component.hash;
        list += std::string(list.empty() ? "" : ", ") + R"({"name": ")" + component.name + R"(", "kind": ")" +
                component.kind + R"(", "hash": ")" + hash + R"(", "checksum": ")" + Md5Of(component.content) +
                R"(", "size": 9223372036854775807, "permalink": ")" + server->FileUrl(component.kind + ".zip") + "\"}";
    }
    Publish("A", "Setup.dmg", "the whole installer", R"(, "components": [)" + list + "]");
    manager->AddProduct(Product("A"));
    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_TRUE(RunUntil([&] { return State() != ProductState::DownloadInProgress; }));
    EXPECT_EQ(State(), ProductState::DownloadError);
    EXPECT_TRUE(log.Has("download", LogLevel::Error,
                        "Refused the download list: its expected sizes add up to more than 9223372036854775807 bytes"));
    EXPECT_EQ(Ranges("core.zip"), Lines{});
}

TEST_P(StateMachineTest, TheDownloadFolderIsMadeWhenMissingAndRefusedWhenALink)
{
    std::string content = PatternBytes(kFileSize);
    Publish("A", "Setup.dmg", content);
    manager->AddProduct(Product("A"));
    fs::remove_all(downloads);
    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    // A missing download folder is created at launch with owner-only permissions; masking with
    // perms::all ignores other permission bits.
    EXPECT_EQ(fs::status(downloads).permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_TRUE(RunUntil([&] { return State() != ProductState::DownloadInProgress; }));
    EXPECT_EQ(ReadWholeFile(InDownloads("Setup.dmg")), content);

    // Cancelling deletes the file and its confirm file, and moves the state back to UpdateNeeded.
    ASSERT_TRUE(manager->CancelDownload(kA));
    EXPECT_FALSE(fs::exists(InDownloads("Setup.dmg")));
    EXPECT_FALSE(fs::exists(InDownloads("Setup.dmg.confirm")));
    EXPECT_EQ(State(), ProductState::UpdateNeeded);
    fs::remove_all(downloads);
    // The link points to a folder that does not exist. The launch must refuse the link and must
    // not create that folder.
    fs::create_directory_symlink(dir.File("elsewhere"), downloads);
    EXPECT_FALSE(manager->LaunchDownload(kA, 0, "", ""));
    EXPECT_TRUE(
        log.Has("update_manager", LogLevel::Error,
                "Can't create download dir '\"" + downloads + "\"': " + downloads + " is a link, not a folder"));
    EXPECT_FALSE(fs::exists(dir.File("elsewhere")));
}

TEST_P(StateMachineTest, ARecordWithTheInstallThreadIsLeftAloneUntilCollected)
{
    std::string archive = Archive();
    Publish("A", "Setup.zip", archive);
    std::string installed = dir.File("Installed");
    manager->AddProduct(Product("A"));
    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_TRUE(RunUntil([&] { return State() == ProductState::InstallerAvailable; }));
    ASSERT_TRUE(manager->LaunchInstall(kA, 0, "", installed, ""));
    EXPECT_EQ(State(), ProductState::InstallerStart);

    Journal journal(*manager);
    // One pass moves InstallerStart to InstallInProgress and sends a single change event.
    manager->UpdateProductStates();
    ASSERT_EQ(State(), ProductState::InstallInProgress);
    EXPECT_TRUE(log.Has("update_manager", LogLevel::Info,
                        "State for product A (soft) switch from installer start to install in progress"));
    EXPECT_EQ(journal.lines.size(), 1u);
    // While the record is with the install thread, a forced download, a cancel, a second install
    // and re-adding the product all leave the record and the downloaded file alone.
    EXPECT_FALSE(manager->LaunchDownload(kA, LaunchDownloadFlags::Force, "", ""));
    EXPECT_TRUE(log.Has("update_manager", LogLevel::Warning,
                        " Attempt to launch download for Tone Bench (soft/A) but status is install in progress"));
    EXPECT_FALSE(manager->CancelDownload(kA));
    EXPECT_TRUE(log.Has("update_manager", LogLevel::Warning,
                        "Could not cancel download for A: its install is with the install thread"));
    EXPECT_FALSE(manager->LaunchInstall(kA, 0, "", installed, ""));
    manager->AddProduct(Product("A"));
    EXPECT_NE(State(), ProductState::InstallerAvailable);
    EXPECT_EQ(ReadWholeFile(InDownloads("Setup.zip")), archive);

    // Passes alone do not take the record back, and report nothing of the outcome that the thread has kept in it
    // meanwhile: a listener that removes the download on "install complete", as the window does, would be refused.
    // The thread keeps the outcome in the record before it hands the record back; wait for the hand-back.
    ASSERT_TRUE(RunUntil([&] { return InstallThread::GetInstance()->HasResult(); }, false));
    EXPECT_EQ(Info("A").installer.GetOutcome().state, ProductState::InstallComplete);
    EXPECT_EQ(State(), ProductState::InstallInProgress);
    EXPECT_EQ(manager->GetProductState(kA), ProductState::InstallInProgress);
    std::size_t before = journal.lines.size();
    for (int pass = 0; pass < 3; ++pass)
        manager->UpdateProductStates();
    // No event was sent by these passes.
    EXPECT_EQ(Lines(journal.lines.begin() + static_cast<long>(before), journal.lines.end()), Lines{});
    EXPECT_FALSE(log.Has("update_manager", LogLevel::Info,
                         "State for product A (soft) switch from install in progress to install complete"));
    EXPECT_FALSE(manager->CancelDownload(kA));

    // Collecting sends the change and finished events. The finished event reports failure because
    // no scanner definition is loaded, as in the RegisteredOnly row. The state falls back to
    // InstallerAvailable, and only then is a cancel accepted.
    manager->ProcessCompletedInstalls();
    EXPECT_EQ(Lines(journal.lines.begin() + static_cast<long>(before), journal.lines.end()),
              (Lines{"changed A install complete", "finished A failed"}));
    EXPECT_EQ(State(), ProductState::InstallerAvailable);
    EXPECT_EQ(manager->GetProductState(kA), ProductState::InstallerAvailable);
    EXPECT_TRUE(manager->CancelDownload(kA));
    EXPECT_FALSE(fs::exists(InDownloads("Setup.zip")));
    EXPECT_EQ(State(), ProductState::UpdateNeeded);
}

TEST_P(StateMachineTest, AFailedInstallStaysInErrorAndMayBeLaunchedAgain)
{
    std::string archive = Archive();
    Publish("A", "Setup.zip", archive);
    manager->AddProduct(Product("A"));
    ASSERT_TRUE(manager->LaunchDownload(kA, 0, "", ""));
    ASSERT_TRUE(RunUntil([&] { return State() == ProductState::InstallerAvailable; }));
    // Other bytes of the same size: the confirm file still vouches for the file, its checksum does not.
    dir.Write("downloads/Setup.zip", std::string(archive.size(), 'x'));
    Journal journal(*manager);
    ASSERT_TRUE(manager->LaunchInstall(kA, 1, "", dir.File("Installed"), ""));
    ASSERT_TRUE(RunUntil([&] { return !journal.finished.empty(); }));
    EXPECT_EQ(journal.Condensed(),
              (Lines{"changed A install in progress", "changed A install error", "finished A failed"}));
    EXPECT_EQ(State(), ProductState::InstallError);
    EXPECT_TRUE(
        log.Has("update_manager", LogLevel::Notice,
                "Installation of Tone Bench" + InDownloads("Setup.zip") + " complete with status install error"));
    EXPECT_FALSE(fs::exists(dir.File("Installed")));

    // A new install launch is accepted from InstallError and moves the state to InstallerStart.
    EXPECT_TRUE(manager->LaunchInstall(kA, 0, "", "", ""));
    EXPECT_EQ(State(), ProductState::InstallerStart);
}

TEST_P(StateMachineTest, AFinishedRecordOfAnUnknownProductIsReported)
{
    Installer ghost;
    // The record is for a product the manager does not know. It is pushed straight to the install
    // thread.
    ghost.Init(ProductKey("GHOST", "soft"), "", "", "", "", ProductState::Unknown, "", "");
    manager->ProcessCompletedInstalls();
    ASSERT_TRUE(InstallThread::GetInstance()->PushCommand(&ghost));
    std::string message = " Could not find product information for GHOST to process completed installer";
    ASSERT_TRUE(RunUntil([&] { return log.Has("update_manager", LogLevel::Error, message); }));
    // After the error is logged, no result is left waiting with the thread.
    EXPECT_FALSE(InstallThread::GetInstance()->HasResult());
}

TEST_P(StateMachineTest, ListenersMayCallBackIntoTheManagerFromInsideAPass)
{
    std::string archive = Archive();
    Publish("A", "Setup.zip", archive);
    // The first request for Setup.zip is closed after 100000 bytes, so the download is interrupted
    // once and then resumed by the listener.
    server->SetFault("/files/Setup.zip", Once(Failing(Fault::Kind::CloseAfter, 100000)));
    Publish("LATE", "Late.dmg", "late");
    std::string installed = dir.File("Installed");
    manager->AddProduct(Product("A"));

    // Acts as the window does: resumes a broken download, installs what is available, removes the download once
    // installed; and registers a product, refreshes one and relaunches from inside the events.
    Journal journal(*manager);
    std::vector<bool> cancels;
    journal.onChanged = [&](const ProductKey& key, int state)
    {
        // The first change event registers LATE; that registration adds the "changed LATE update
        // needed" line.
        if (manager->GetProducts().size() == 1)
            manager->AddProduct(Product("LATE"));
        if (state == ProductState::DownloadInterrupted || state == ProductState::DownloadPaused)
        {
            EXPECT_TRUE(manager->LaunchDownload(key, 0, "", ""));
        }
        // The finished check keeps the listener from installing again when the state falls back to
        // InstallerAvailable after collection.
        if (state == ProductState::InstallerAvailable && journal.finished.empty())
        {
            EXPECT_TRUE(manager->LaunchInstall(key, 0, "", installed, ""));
        }
        if (state == ProductState::InstallComplete)
            cancels.push_back(manager->CancelDownload(key));
    };
    journal.onProgress = [&](const DownloadProgressEvent& event)
    {
        // Refreshing the product from inside its own completion event must still succeed.
        if (event.completed)
        {
            EXPECT_TRUE(manager->RefreshProduct(event.product));
        }
    };
    ASSERT_TRUE(manager->LaunchDownload(kA, LaunchDownloadFlags::Force, "", ""));
    ASSERT_TRUE(RunUntil([&] { return !journal.finished.empty(); }));

    EXPECT_EQ(WithoutProgress(journal.Condensed()),
              (Lines{"interrupted A", "changed A download interrupted", "changed LATE update needed", "done A",
                     "changed A installer available", "changed A install in progress", "changed A install complete",
                     "finished A failed"}));
    // The resume offset matches the Interrupted row of the break cases.
    EXPECT_EQ(Ranges("Setup.zip"), (Lines{"", "bytes=67232-"}));
    // Only the product-changed event of the collection comes once the record is back.
    ASSERT_FALSE(cancels.empty());
    EXPECT_TRUE(cancels.back());
    EXPECT_EQ(std::count(cancels.begin(), cancels.end(), true), 1);
    EXPECT_FALSE(fs::exists(InDownloads("Setup.zip")));
    EXPECT_EQ(State(), ProductState::UpdateNeeded);
    EXPECT_EQ(ReadWholeFile(installed + "/Tone Bench/info.json"), R"({"version": "2.0"})");
    EXPECT_EQ(State("LATE"), ProductState::UpdateNeeded);
}

// Each suite runs once per scheme; SchemeName supplies the suffix of each test's name.
INSTANTIATE_TEST_SUITE_P(Schemes, StateMachineTest, testing::Values(Scheme::Http, Scheme::Https),
                         [](const testing::TestParamInfo<Scheme>& info) { return SchemeName(info.param); });
INSTANTIATE_TEST_SUITE_P(Schemes, ComponentDownloadTest, testing::Values(Scheme::Http, Scheme::Https),
                         [](const testing::TestParamInfo<Scheme>& info) { return SchemeName(info.param); });
} // namespace
