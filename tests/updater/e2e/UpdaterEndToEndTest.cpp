// The updater as a user runs it: the real program under the test program's X server, against the test
// server on 127.0.0.1. Cases that reach the download folder, the install tools or the privileged helper run
// the test build (brivane_test_updater), which points those at this test's folders, tools and test helper;
// the others run the shipped program. The relaunched product is the demo product, which lists its argument
// vector on the standard output that it shares with the updater.

#include "platform/UserPrivateFolder.h"
#include "tests/demo/DemoRelease.h"
#include "tests/server/ServerSetup.h"
#include "tests/server/TestServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PollUntil.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"
#include "tests/support/gui/GuiEnvironment.h"
#include "tests/support/gui/ImagePixels.h"
#include "tests/support/gui/ScreenCapture.h"
#include "tests/support/gui/WindowInput.h"
#include "tests/updatemanager/installation/ZipBuilder.h"
#include "tests/updater/e2e/TestBuildWorld.h"
#include "updater/RunLocks.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace Brivane::Testing;

const auto* const environment = testing::AddGlobalTestEnvironment(new GuiEnvironment);

const std::string kWindowTitle = "Auto Update";
const std::string kUsage =
    "Usage: updater --product-sku SKU [--server URL] [--affinity AFFINITY] [-- RELAUNCH_ARG [RELAUNCH_ARG ...]]\n"
    "Example: updater --product-sku myproduct --affinity staging -- \"/Application/Brivane/My Product.app\" myarg1 "
    "myarg2\n";
const std::string kStartedLine = "Brivane Demo started with ";
constexpr auto kRunLimit = std::chrono::seconds(90);
constexpr std::size_t kArchiveDataSize = 256 * 1024;

const juce::Colour kButtonColour(0xFF47464D);
const juce::Colour kBarColour(0xFF00BCFA);

/// How often a run is looked at while a test waits for it: pictures of its window take a while.
constexpr auto kRunPollInterval = std::chrono::milliseconds(50);

/// Holds the threads that pass through it until it is opened (a run's time at most).
class Gate
{
public:
    void PassThrough()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait_for(lock, kRunLimit, [this] { return open; });
    }

    /// Whether a thread came to the closed gate within a run's time.
    bool WaitUntilSomeoneWaits()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kRunLimit, [this] { return waiting > 0; });
    }

    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false; // guarded by mutex
    int waiting = 0;   // guarded by mutex
};

/// Opens the gate when the scope ends, so that a failed test leaves no server thread waiting.
struct OpensAtEnd
{
    std::shared_ptr<Gate> gate;
    ~OpensAtEnd() { gate->Open(); }
};

/// One run of an updater program, its two output streams in files.
class UpdaterRun
{
public:
    UpdaterRun(const std::string& program, const std::vector<std::string>& arguments)
    {
        std::vector<std::string> vector{program};
        vector.insert(vector.end(), arguments.begin(), arguments.end());
        process = std::make_unique<ChildProcess>(vector, ChildProcess::Streams{output.File("out"), output.File("err")});
    }

    /// The exit status; fails the test when the run does not end in time.
    int Status()
    {
        if (!status)
            status = process->WaitFor(kRunLimit);
        EXPECT_TRUE(status.has_value()) << "the run did not end; its errors: " << Errors();
        return status.value_or(-1);
    }

    /// Whether the run has ended, without waiting.
    bool Ended()
    {
        if (!status)
            status = process->WaitFor(std::chrono::milliseconds(0));
        return status.has_value();
    }

    void Kill() { kill(process->Id(), SIGKILL); }

    std::string Output() const { return ReadWholeFile(output.File("out")); }
    std::string Errors() const { return ReadWholeFile(output.File("err")); }

    /// The argument vector the relaunched demo product listed; nothing when no product started.
    std::optional<std::vector<std::string>> RelaunchedWith() const
    {
        std::istringstream lines(Output());
        std::string line;
        while (std::getline(lines, line) && line.find(kStartedLine) == std::string::npos)
        {
        }
        if (!lines)
            return std::nullopt;
        std::vector<std::string> arguments;
        while (std::getline(lines, line))
        {
            const std::string prefix = "[" + std::to_string(arguments.size()) + "] ";
            if (line.rfind(prefix, 0) == 0)
                arguments.push_back(line.substr(prefix.size()));
        }
        return arguments;
    }

private:
    TempDir output;
    std::unique_ptr<ChildProcess> process;
    std::optional<int> status;
};

/// The sanitizer settings of the test program for the runs, without leak checks: the framework unloads the X
/// libraries that it opened at run time before a run ends, so what those libraries keep for the whole process
/// then counts as leaked and cannot be told apart from other leaks. The window's own tests check the updater's
/// code for leaks in their process.
std::string RunSanitizerOptions()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string(options ? options : "") + ":detect_leaks=0";
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

class UpdaterEndToEndTest : public testing::Test
{
protected:
    /// The server's latest release of the product is the file `name`, announced with its size and MD5 (or
    /// with `checksum`).
    void Publish(const std::string& name, const std::string& path, const std::string& checksum = "")
    {
        server->AddFileFromDisk(name, path);
        server->AddResourceEntry("soft", sku,
                                 DemoRelease::ResourcesEntry(sku, "2.0", server->FileUrl(name), path, checksum));
    }

    std::string PublishDemoArchive(const std::string& checksum = "")
    {
        const std::string path = dir.File("published/" + DemoRelease::ArchiveName);
        fs::create_directories(dir.File("published"));
        DemoRelease::WriteArchive(path, kArchiveDataSize);
        Publish(DemoRelease::ArchiveName, path, checksum);
        return "/files/" + DemoRelease::ArchiveName;
    }

    std::vector<std::string> Arguments(const std::vector<std::string>& relaunch) const
    {
        std::vector<std::string> arguments{"--product-sku", sku, "--server", server->BaseUrl(), "--"};
        arguments.push_back(BRIVANE_DEMO_PRODUCT_PROGRAM);
        arguments.insert(arguments.end(), relaunch.begin(), relaunch.end());
        return arguments;
    }

    std::unique_ptr<UpdaterRun> RunTestBuild(const std::vector<std::string>& arguments)
    {
        return std::make_unique<UpdaterRun>(BRIVANE_TEST_UPDATER_PROGRAM, arguments);
    }

    std::vector<RecordedRequest> RequestsFor(const std::string& path) const
    {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& request : server->Requests())
        {
            if (request.target.rfind(path, 0) == 0)
                found.push_back(request);
        }
        return found;
    }

    /// Waits until a picture of the shown window satisfies `seen`; the last picture.
    juce::Image WaitForWindow(const std::function<bool(const juce::Image&)>& seen)
    {
        juce::Image picture;
        std::string problem = "no picture";
        const bool shown = PollUntil(
            [&]
            {
                try
                {
                    picture = CaptureWindow(Display(), kWindowTitle);
                }
                catch (const std::runtime_error& error)
                {
                    problem = error.what();
                    return false;
                }
                return seen(picture);
            },
            kRunLimit, kRunPollInterval);
        EXPECT_TRUE(shown) << problem;
        return picture;
    }

    static std::string Display() { return GuiEnvironment::Server().DisplayName(); }

    /// Clicks the black cross of the window's close button until the run ends. The window of a run that has just
    /// begun may still be replaced by the framework (it makes a new one to keep it on top), and a click on the one
    /// it replaces is lost.
    void CloseTheWindowOf(UpdaterRun& run)
    {
        const bool ended = PollUntil(
            [&]
            {
                if (run.Ended())
                    return true;
                try
                {
                    const juce::Image shown = CaptureWindow(Display(), kWindowTitle);
                    const juce::Rectangle<int> titleBar(shown.getWidth() / 2, 0, shown.getWidth() / 2, 46);
                    const juce::Rectangle<int> cross = Find(shown, titleBar, juce::Colours::black);
                    if (!cross.isEmpty())
                        ClickInWindow(Display(), kWindowTitle, cross.getCentre());
                }
                catch (const std::runtime_error&)
                {
                    // No window yet, or none any more.
                }
                return false;
            },
            kRunLimit, kRunPollInterval);
        EXPECT_TRUE(ended) << run.Errors();
    }

    /// How many of the commands that the blessed helpers received so far begin with `word`.
    std::size_t HelperReceived(const std::string& word)
    {
        std::size_t count = 0;
        for (const ReceivedMessage& message : world.Helper().ReceivedByBlessed())
            count += message.text.value_or("").rfind(word, 0) == 0;
        return count;
    }

    /// Whether the test opener opened `path` for the user.
    bool Opened(const std::string& path) const
    {
        const std::vector<TestInstallTools::Call> calls = world.Tools().Calls();
        const TestInstallTools::Call open{"open", {"-W", path}};
        return std::find(calls.begin(), calls.end(), open) != calls.end();
    }

    static juce::Rectangle<int> Find(const juce::Image& picture, juce::Rectangle<int> area, juce::Colour colour)
    {
        return BoundsOfPixels(picture, area, [&](juce::Colour pixel) { return pixel == colour; });
    }

    std::vector<std::string> ExpectedRelaunch(const std::vector<std::string>& relaunch) const
    {
        std::vector<std::string> expected{Quoted(BRIVANE_DEMO_PRODUCT_PROGRAM)};
        for (const std::string& argument : relaunch)
            expected.push_back(Quoted(argument));
        return expected;
    }

    void ExpectDemoInstalled() const { ExpectDemoInstalledIn(downloads); }

    /// The demo release is installed beside its download in `downloadFolder`, and the download is gone.
    static void ExpectDemoInstalledIn(const std::string& downloadFolder)
    {
        const fs::path folder = fs::path(downloadFolder) / DemoRelease::FolderName;
        for (const char* name : {"README.txt", "VERSION", "data.bin"})
        {
            SCOPED_TRACE(name);
            const std::string inside = DemoRelease::FolderName + "/" + name;
            EXPECT_TRUE(ReadWholeFile((folder / name).string()) == DemoRelease::FileContent(inside, kArchiveDataSize));
        }
        EXPECT_FALSE(fs::exists(fs::path(downloadFolder) / DemoRelease::ArchiveName)) << "the download is deleted";
        EXPECT_FALSE(fs::exists(fs::path(downloadFolder) / (DemoRelease::ArchiveName + ".confirm")));
    }

    /// Downloads of the archive that started afresh, not resuming: the forced launch of each run makes one.
    std::size_t FreshDownloads(const std::string& archive) const
    {
        const std::vector<RecordedRequest> downloadsMade = RequestsFor(archive);
        return static_cast<std::size_t>(std::count_if(downloadsMade.begin(), downloadsMade.end(),
                                                      [](const RecordedRequest& request)
                                                      { return request.Header("Range").empty(); }));
    }

    std::string sku = "tone-bench";
    TestBuildWorld world;
    const TempDir& dir = world.Folder();
    const std::string& downloads = world.Downloads();
    std::unique_ptr<TestServer> server = StartServer(Scheme::Http);
    ScopedEnvironment runSanitizerOptions{"ASAN_OPTIONS", RunSanitizerOptions()};
};

TEST_F(UpdaterEndToEndTest, UsageErrorsWriteTheUsageAndEndWithStatusOne)
{
    const std::vector<std::vector<std::string>> commandLines = {
        {},
        {"--product-sku"},
        {"--product-sku", ""},
        {"--product-sku", "x", "--server"},
        {"--product-sku", "x", "--affinity"},
        {"--", "--product-sku", "x"},
    };
    for (const std::vector<std::string>& commandLine : commandLines)
    {
        std::string shown;
        for (const std::string& argument : commandLine)
            shown += " [" + argument + "]";
        SCOPED_TRACE("updater" + shown);
        UpdaterRun run(BRIVANE_UPDATER_PROGRAM, commandLine);
        EXPECT_EQ(run.Status(), 1);
        EXPECT_EQ(run.Output(), kUsage);
    }
    EXPECT_TRUE(server->Requests().empty());
}

TEST_F(UpdaterEndToEndTest, UnknownProductEndsWithStatusOneBeforeAnyDownload)
{
    UpdaterRun run(BRIVANE_UPDATER_PROGRAM, {"--product-sku", "unknown-product", "--server", server->BaseUrl()});
    EXPECT_EQ(run.Status(), 1);
    EXPECT_EQ(run.Output(), "");
    const std::vector<RecordedRequest> requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().target, "/api/resources/soft/unknown-product/mac/latest?architecture=intel");
}

TEST_F(UpdaterEndToEndTest, WithoutADisplayTheRunEndsWithAMessageAndStatusOne)
{
    const ScopedEnvironment noDisplay("DISPLAY", ":65000");
    UpdaterRun run(BRIVANE_UPDATER_PROGRAM, {"--product-sku", sku, "--server", server->BaseUrl()});
    EXPECT_EQ(run.Status(), 1);
    EXPECT_EQ(run.Errors(), "updater: no display to show the window on; set DISPLAY to a running X server\n");
    EXPECT_TRUE(server->Requests().empty());
}

// DISPLAY not set, or set to nothing, is no display, although an X server answers at ":0", which the framework
// would take: that is another session's display.
TEST_F(UpdaterEndToEndTest, WithDisplayUnsetOrEmptyTheRunEndsWithAMessageAndStatusOne)
{
    std::optional<XvfbServer> displayZero;
    try
    {
        displayZero.emplace(640, 480, 0);
    }
    catch (const std::runtime_error&)
    {
        // Another server holds ":0" already.
    }
    for (const std::optional<std::string>& display : {std::optional<std::string>(), std::optional<std::string>("")})
    {
        SCOPED_TRACE(display ? "DISPLAY empty" : "DISPLAY not set");
        const ScopedEnvironment noDisplay("DISPLAY", display);
        UpdaterRun run(BRIVANE_UPDATER_PROGRAM, {"--product-sku", sku, "--server", server->BaseUrl()});
        EXPECT_EQ(run.Status(), 1);
        EXPECT_EQ(run.Errors(), "updater: no display to show the window on; set DISPLAY to a running X server\n");
        EXPECT_TRUE(server->Requests().empty());
    }
}

// What another user, or the user by mistake, may have put where the download and lock folders go: the run ends
// with status 1 and one line that names the folder and what is wrong with it, before any download.
TEST_F(UpdaterEndToEndTest, RunThatCannotUseItsFoldersSaysWhy)
{
    constexpr uid_t kOtherUser = 65534;
    const std::string user = std::to_string(geteuid());
    const std::string beside = downloads + "-" + user;
    const std::string locks = downloads + "-locks-" + user;
    const auto giveAway = [](const std::string& path) { ASSERT_EQ(lchown(path.c_str(), kOtherUser, kOtherUser), 0); };
    const auto folder = [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); };
    const auto pipe = [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); };
    const struct
    {
        std::string name;
        bool needsRoot;
        std::function<void()> prepare;
        std::string message;
    } cases[] = {
        {"a link", false, [&] { fs::create_directory_symlink(dir.Path(), downloads); },
         "cannot use the download folder: " + downloads + " is a link, not a folder"},
        {"a dangling link", false, [&] { fs::create_symlink(dir.File("gone"), downloads); },
         "cannot use the download folder: " + downloads + " is a link, not a folder"},
        {"a pipe", false, [&] { pipe(downloads); },
         "cannot use the download folder: " + downloads + " is a pipe, not a folder"},
        {"a folder that others can write", false,
         [&]
         {
             folder(downloads);
             fs::permissions(downloads, fs::perms::all);
         },
         "cannot use the download folder: " + downloads + " can be written by others (mode 0777)"},
        {"another user's folder and another user's folder beside it", true,
         [&]
         {
             folder(downloads);
             giveAway(downloads);
             folder(beside);
             giveAway(beside);
         },
         "cannot use the download folder: " + beside + " belongs to another user (user id 65534)"},
        {"another user's pipe and another user's pipe beside it", true,
         [&]
         {
             pipe(downloads);
             giveAway(downloads);
             pipe(beside);
             giveAway(beside);
         },
         "cannot use the download folder: " + beside + " is a pipe, not a folder"},
        {"a file where the locks go", false, [&] { dir.Write(fs::path(locks).filename().string(), ""); },
         "cannot use the lock folder: " + locks + " is a file, not a folder"},
        {"another user's folder where the locks go", true,
         [&]
         {
             folder(locks);
             giveAway(locks);
         },
         "cannot use the lock folder: " + locks + " belongs to another user (user id 65534)"},
    };
    PublishDemoArchive();
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && geteuid() != 0)
            continue;
        for (const std::string& path : {downloads, beside, locks})
            fs::remove_all(path);
        row.prepare();
        std::unique_ptr<UpdaterRun> run = RunTestBuild(Arguments({"x"}));
        EXPECT_EQ(run->Status(), 1);
        EXPECT_EQ(run->Errors(), "updater: " + row.message + "\n");
        EXPECT_EQ(run->RelaunchedWith(), std::nullopt) << run->Output();
    }
    EXPECT_TRUE(RequestsFor("/files/").empty());
}

// The demo script where the updater cannot show its window: it stops waiting as soon as the updater ends, and ends
// with the updater's own status after its own message, having shown the command that it ran.
TEST_F(UpdaterEndToEndTest, DemoScriptEndsWithTheUpdatersOwnEnd)
{
    const ScopedEnvironment noDisplay("DISPLAY", ":65000");
    const ScopedEnvironment temporaryFolder("TMPDIR", dir.Path().string());
    UpdaterRun script("/bin/bash", {BRIVANE_DEMO_SCRIPT, BRIVANE_BUILD_TREE});
    EXPECT_EQ(script.Status(), 1) << script.Errors();
    EXPECT_EQ(script.Errors(), "updater: no display to show the window on; set DISPLAY to a running X server\n");
    const std::string output = script.Output();
    EXPECT_NE(output.find("\nrun: the updater ended before its download began\nrun: the updater ended with status 1\n"),
              std::string::npos)
        << output;
    const std::string command = "\nrun: SSL_CERT_FILE=" + dir.Path().string() + "/brivane-demo-";
    const std::size_t shown = output.find(command);
    ASSERT_NE(shown, std::string::npos) << output;
    const std::string line = output.substr(shown + 1, output.find('\n', shown + 1) - shown - 1);
    EXPECT_NE(line.find("/root/tls/ca.pem " BRIVANE_UPDATER_PROGRAM " --product-sku brivane-demo --server https://"),
              std::string::npos)
        << line;
}

// A resources server that sends its header and then trickles its answer: the run ends by itself once the request's
// bound on its whole exchange has passed, as when the server is out of reach, before any window shows.
TEST_F(UpdaterEndToEndTest, TricklingResourcesServerEndsTheRunWithStatusOne)
{
    PublishDemoArchive();
    server->SetFault("/api/resources/soft/" + sku + "/mac/latest", Failing(Fault::Kind::Slow, 1));
    world.SetResourcesExchangeLimit(std::chrono::seconds(2));
    std::unique_ptr<UpdaterRun> run = RunTestBuild(Arguments({"x"}));

    EXPECT_EQ(run->Status(), 1) << run->Errors();
    EXPECT_EQ(run->Output(), "");
    EXPECT_EQ(RequestsFor("/files/").size(), 0u);
    EXPECT_EQ(run->RelaunchedWith(), std::nullopt);
}

// What the end of the run executes: nothing without a program to relaunch, whether the update completed or
// not; status 1 when the program cannot be started.
TEST_F(UpdaterEndToEndTest, RelaunchNeedsAProgramThatCanStart)
{
    const struct
    {
        std::string name;
        std::string checksum;
        std::vector<std::string> relaunch;
        int status;
    } cases[] = {
        {"completed, no relaunch command", "", {}, 0},
        {"failed, no relaunch command", "0123456789abcdef0123456789abcdef", {}, 0},
        {"completed, a missing program", "", {"--", dir.File("no-such-program")}, 1},
        {"failed, a missing program", "0123456789abcdef0123456789abcdef", {"--", dir.File("no-such-program")}, 1},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        sku = "tone-" + std::to_string(&row - cases);
        PublishDemoArchive(row.checksum);
        std::vector<std::string> arguments{"--product-sku", sku, "--server", server->BaseUrl()};
        arguments.insert(arguments.end(), row.relaunch.begin(), row.relaunch.end());
        std::unique_ptr<UpdaterRun> run = RunTestBuild(arguments);
        EXPECT_EQ(run->Status(), row.status) << run->Errors();
        EXPECT_EQ(run->Output(), "");
    }
}

TEST_F(UpdaterEndToEndTest, WholeUpdateRelaunchesTheProductWithItsArguments)
{
    const std::string archive = PublishDemoArchive();
    const std::vector<std::string> relaunch{"two words", "", "--mode=fast"};
    std::vector<std::string> arguments = Arguments(relaunch);
    arguments.insert(arguments.begin(), {"--affinity", "beta"});
    std::unique_ptr<UpdaterRun> run = RunTestBuild(arguments);

    EXPECT_EQ(run->Status(), 0) << run->Errors();
    EXPECT_EQ(run->RelaunchedWith(), ExpectedRelaunch(relaunch)) << run->Output();
    ExpectDemoInstalled();
    const std::vector<RecordedRequest> resources = RequestsFor("/api/resources/");
    ASSERT_FALSE(resources.empty());
    EXPECT_EQ(resources.front().Header("Brv-Affinity"), "beta");
    EXPECT_EQ(RequestsFor(archive).size(), 1u);
}

TEST_F(UpdaterEndToEndTest, SilentInstallGoesThroughThePrivilegedHelper)
{
    const std::string package = dir.Write("published/Tone.pkg", PatternBytes(10000));
    Publish("Tone.pkg", package);
    std::unique_ptr<UpdaterRun> run = RunTestBuild(Arguments({}));

    EXPECT_EQ(run->Status(), 0) << run->Errors();
    EXPECT_EQ(run->RelaunchedWith(), ExpectedRelaunch({})) << run->Output();
    std::vector<std::string> commands;
    for (const ReceivedMessage& message : world.Helper().ReceivedByBlessed())
        commands.push_back(message.text.value_or(""));
    EXPECT_NE(std::find(commands.begin(), commands.end(), "CREABDP"), commands.end());
    const std::string install = "COMMAND " + Quoted(downloads + "/Tone.pkg");
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [&](const std::string& command) {
                                return command.rfind("INSTALL ", 0) == 0 && command.find(install) != std::string::npos;
                            }),
              1);
    EXPECT_FALSE(fs::exists(fs::path(downloads) / "Tone.pkg")) << "the download is deleted";
}

TEST_F(UpdaterEndToEndTest, BadChecksumRelaunchesWithAutoUpdateDisabled)
{
    PublishDemoArchive("0123456789abcdef0123456789abcdef");
    std::unique_ptr<UpdaterRun> run = RunTestBuild(Arguments({"x"}));

    EXPECT_EQ(run->Status(), 0) << run->Errors();
    std::vector<std::string> expected = ExpectedRelaunch({"x"});
    expected.push_back("--disable-auto-update");
    EXPECT_EQ(run->RelaunchedWith(), expected) << run->Output();
    EXPECT_FALSE(fs::exists(fs::path(downloads) / DemoRelease::FolderName)) << "nothing is installed";
}

TEST_F(UpdaterEndToEndTest, FiveResumptionsThenTheUpdateFails)
{
    const std::string archive = PublishDemoArchive();
    // Each resumption starts again from 0 (the file holds less than the overlap) and brings nothing new.
    server->SetFault(archive, Failing(Fault::Kind::CloseAfter, 20000));
    std::unique_ptr<UpdaterRun> run = RunTestBuild(Arguments({}));

    EXPECT_EQ(run->Status(), 0) << run->Errors();
    EXPECT_EQ(RequestsFor(archive).size(), 6u) << "the download and five resumptions";
    std::vector<std::string> expected = ExpectedRelaunch({});
    expected.push_back("--disable-auto-update");
    EXPECT_EQ(run->RelaunchedWith(), expected) << run->Output();
    EXPECT_TRUE(fs::exists(fs::path(downloads) / DemoRelease::ArchiveName)) << "the partial file stays";
}

TEST_F(UpdaterEndToEndTest, FailedInstallShowsTheTwoButtonsAndQuitEndsTheRunWithoutRelaunch)
{
    const std::string archive = dir.File("published/Broken.zip");
    fs::create_directories(dir.File("published"));
    ZipBuilder().File("Broken/file.txt", "content").WithBadCrc().Write(archive);
    Publish("Broken.zip", archive);
    std::unique_ptr<UpdaterRun> run = RunTestBuild(Arguments({"x"}));

    juce::Rectangle<int> launchInstaller, quit;
    WaitForWindow(
        [&](const juce::Image& picture)
        {
            const int half = picture.getWidth() / 2;
            launchInstaller = Find(picture, {0, 0, half, picture.getHeight()}, kButtonColour);
            quit = Find(picture, {half, 0, half, picture.getHeight()}, kButtonColour);
            return launchInstaller.getWidth() > 50 && quit.getWidth() > 50;
        });
    // The rounded rectangle inside the 110 x 30 button, without its smoothed edge.
    EXPECT_NEAR(launchInstaller.getWidth(), 110, 3);
    EXPECT_NEAR(launchInstaller.getHeight(), 30, 3);
    EXPECT_EQ(quit.getX() - launchInstaller.getX(), 250) << "the buttons at a quarter and three quarters";

    ClickInWindow(Display(), kWindowTitle, quit.getCentre());
    EXPECT_EQ(run->Status(), 0) << run->Errors();
    EXPECT_EQ(run->RelaunchedWith(), std::nullopt) << run->Output();
}

TEST_F(UpdaterEndToEndTest, ClosingTheWindowDuringTheDownloadEndsTheRunWithoutRelaunch)
{
    const std::string archive = PublishDemoArchive();
    server->SetFault(archive, Failing(Fault::Kind::StallAfter, kArchiveDataSize / 2));
    std::unique_ptr<UpdaterRun> run = RunTestBuild(Arguments({"x"}));

    // The bar moves towards the half of its 450 pixels that the stalled download has reached, and stays there.
    const juce::Image picture = WaitForWindow([&](const juce::Image& shown)
                                              { return Find(shown, shown.getBounds(), kBarColour).getWidth() >= 200; });
    const juce::Rectangle<int> bar = Find(picture, picture.getBounds(), kBarColour);
    EXPECT_LE(bar.getWidth(), 240);
    EXPECT_EQ(bar.getHeight(), 40);

    CloseTheWindowOf(*run);
    EXPECT_EQ(run->Status(), 0) << run->Errors();
    EXPECT_EQ(run->RelaunchedWith(), std::nullopt) << run->Output();
    EXPECT_FALSE(fs::exists(fs::path(downloads) / DemoRelease::FolderName)) << "nothing is installed";
}

// A helper that takes a command and never answers it: the window goes on answering, and its close button
// ends the run at once, however long the command would wait, without opening anything for the user.
TEST_F(UpdaterEndToEndTest, ClosingTheWindowWhileTheHelperStallsEndsTheRunAtOnce)
{
    for (const std::string stalled : {"CREABDP", "INSTALL"})
    {
        SCOPED_TRACE(stalled);
        world.Helper().SetBlessedScript(HelperScript::Answering("1.0").With(stalled, HelperReply::Nothing()));
        sku = "tone-closed-" + stalled;
        const std::string name = sku + ".pkg";
        Publish(name, dir.Write("published/" + name, PatternBytes(10000)));
        const std::size_t earlier = HelperReceived(stalled);
        std::unique_ptr<UpdaterRun> run = RunTestBuild(Arguments({"x"}));
        ASSERT_TRUE(PollUntil([&] { return HelperReceived(stalled) > earlier; }, kRunLimit, kRunPollInterval))
            << run->Errors();

        CloseTheWindowOf(*run);
        EXPECT_EQ(run->Status(), 0) << run->Errors();
        EXPECT_EQ(run->RelaunchedWith(), std::nullopt) << run->Output();
        EXPECT_FALSE(Opened(downloads + "/" + name));
    }
}

// With no close, a command that the helper never answers fails once its bound has passed and is not sent
// again: the run goes on without the shared folder, or opens the package for the user when the install
// was not answered, and ends by itself.
TEST_F(UpdaterEndToEndTest, CommandThatTheHelperNeverAnswersFailsAndTheRunEndsByItself)
{
    world.SetHelperReplyLimit(std::chrono::seconds(2));
    const struct
    {
        std::string stalled;
        bool opened;
    } cases[] = {{"CREABDP", false}, {"INSTALL", true}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.stalled);
        world.Helper().SetBlessedScript(HelperScript::Answering("1.0").With(row.stalled, HelperReply::Nothing()));
        sku = "tone-stalled-" + row.stalled;
        const std::string name = sku + ".pkg";
        Publish(name, dir.Write("published/" + name, PatternBytes(10000)));
        const std::size_t earlier = HelperReceived(row.stalled);
        std::unique_ptr<UpdaterRun> run = RunTestBuild(Arguments({}));

        EXPECT_EQ(run->Status(), 0) << run->Errors();
        EXPECT_EQ(run->RelaunchedWith(), ExpectedRelaunch({})) << run->Output();
        EXPECT_EQ(HelperReceived(row.stalled), earlier + 1);
        EXPECT_EQ(HelperReceived("INSTALL"), HelperReceived("CREABDP")) << "one install after each folder";
        EXPECT_EQ(Opened(downloads + "/" + name), row.opened);
    }
}

TEST_F(UpdaterEndToEndTest, RunAfterAKilledOneDownloadsAfreshAndInstallsTheRightFiles)
{
    const std::string archive = PublishDemoArchive();
    server->SetFault(archive, Failing(Fault::Kind::StallAfter, kArchiveDataSize / 2, 1));
    {
        std::unique_ptr<UpdaterRun> killed = RunTestBuild(Arguments({"first"}));
        WaitForWindow([&](const juce::Image& shown)
                      { return Find(shown, shown.getBounds(), kBarColour).getWidth() > 100; });
        killed->Kill();
        EXPECT_EQ(killed->Status(), 128 + SIGKILL);
        EXPECT_EQ(killed->RelaunchedWith(), std::nullopt);
    }
    EXPECT_FALSE(fs::exists(fs::path(downloads) / DemoRelease::FolderName));

    std::unique_ptr<UpdaterRun> run = RunTestBuild(Arguments({"second"}));
    EXPECT_EQ(run->Status(), 0) << run->Errors();
    EXPECT_EQ(run->RelaunchedWith(), ExpectedRelaunch({"second"})) << run->Output();
    const std::vector<RecordedRequest> downloadsMade = RequestsFor(archive);
    ASSERT_EQ(downloadsMade.size(), 2u);
    EXPECT_EQ(downloadsMade.back().Header("Range"), "") << "the forced launch starts afresh";
    ExpectDemoInstalled();
}

// Two windows of a product, each starting its update: the second run finds the first one's download locked and
// ends at once, without relaunching its product and without touching the first one's files.
TEST_F(UpdaterEndToEndTest, SecondRunWhileTheFirstDownloadsEndsAndLeavesTheFirstOnesFilesAlone)
{
    // The first run's download breaks off half way, and its resumption waits at the server until the second run
    // has ended, so that the first run holds a partial download meanwhile.
    const auto resumption = std::make_shared<Gate>();
    const OpensAtEnd opensAtEnd{resumption};
    server = std::make_unique<TestServer>();
    const std::string archive = "/files/" + DemoRelease::ArchiveName;
    server->SetRequestObserver(
        [resumption, archive](const RecordedRequest& request)
        {
            if (request.target == archive && !request.Header("Range").empty())
                resumption->PassThrough();
        });
    server->Start();
    PublishDemoArchive();
    const std::uintmax_t half = fs::file_size(dir.File("published/" + DemoRelease::ArchiveName)) / 2;
    server->SetFault(archive, Failing(Fault::Kind::CloseAfter, half, 1));

    std::unique_ptr<UpdaterRun> first = RunTestBuild(Arguments({"first"}));
    ASSERT_TRUE(resumption->WaitUntilSomeoneWaits()) << first->Errors();
    const fs::path partial = fs::path(downloads) / DemoRelease::ArchiveName;
    ASSERT_EQ(fs::file_size(partial), half);

    std::unique_ptr<UpdaterRun> second = RunTestBuild(Arguments({"second"}));
    EXPECT_EQ(second->Status(), 0) << second->Errors();
    EXPECT_EQ(second->RelaunchedWith(), std::nullopt) << second->Output();
    EXPECT_NE(second->Errors().find("another run is updating " + sku), std::string::npos) << second->Errors();
    std::error_code error;
    EXPECT_EQ(fs::file_size(partial, error), half) << "the first run's partial download is left alone";
    EXPECT_EQ(FreshDownloads(archive), 1u) << "the second run downloads nothing";

    resumption->Open();
    EXPECT_EQ(first->Status(), 0) << first->Errors();
    EXPECT_EQ(first->RelaunchedWith(), ExpectedRelaunch({"first"})) << first->Output();
    ExpectDemoInstalled();
    EXPECT_EQ(FreshDownloads(archive), 1u);
}

// Two products whose releases have the same file name: the second run waits, its window shown, until the first one
// has ended with the file, then downloads it afresh; both end updated and relaunch their product.
TEST_F(UpdaterEndToEndTest, TwoProductsWhoseDownloadsHaveOneNameUpdateOneAfterTheOther)
{
    // The first product's download waits at the server until the second run waits for the file.
    const std::string name = DemoRelease::ArchiveName;
    const auto download = std::make_shared<Gate>();
    const OpensAtEnd opensAtEnd{download};
    server = std::make_unique<TestServer>();
    server->SetRequestObserver(
        [download, name](const RecordedRequest& request)
        {
            if (request.target == "/files/acme/" + name)
                download->PassThrough();
        });
    server->Start();
    const std::string archive = dir.File("published/" + name);
    fs::create_directories(dir.File("published"));
    DemoRelease::WriteArchive(archive, kArchiveDataSize);
    for (const std::string product : {"acme", "bravo"})
    {
        server->AddFileFromDisk(product + "/" + name, archive);
        server->AddResourceEntry(
            "soft", product,
            DemoRelease::ResourcesEntry(product, "2.0", server->FileUrl(product + "/" + name), archive));
    }
    const auto run = [&](const std::string& product)
    {
        return RunTestBuild(
            {"--product-sku", product, "--server", server->BaseUrl(), "--", BRIVANE_DEMO_PRODUCT_PROGRAM, product});
    };

    std::unique_ptr<UpdaterRun> acme = run("acme");
    ASSERT_TRUE(download->WaitUntilSomeoneWaits()) << acme->Errors();
    std::unique_ptr<UpdaterRun> bravo = run("bravo");
    const std::string waiting =
        "updater: another run is using " + downloads + "/" + name + "; this one waits until it is free\n";
    EXPECT_TRUE(PollUntil([&] { return bravo->Errors() == waiting || bravo->Ended(); }, kRunLimit, kRunPollInterval));
    EXPECT_EQ(bravo->Errors(), waiting);
    EXPECT_TRUE(RequestsFor("/files/bravo/").empty()) << "the second run leaves the file alone meanwhile";

    download->Open();
    for (auto* product : {&acme, &bravo})
    {
        const std::string sku = product == &acme ? "acme" : "bravo";
        SCOPED_TRACE(sku);
        EXPECT_EQ((*product)->Status(), 0) << (*product)->Errors();
        EXPECT_EQ((*product)->RelaunchedWith(), ExpectedRelaunch({sku})) << (*product)->Output();
        EXPECT_EQ(FreshDownloads("/files/" + sku + "/" + name), 1u);
    }
    ExpectDemoInstalled();
}

// A run that waits for its download file answers its window: the close button ends it, without a relaunch.
TEST_F(UpdaterEndToEndTest, ClosingTheWindowOfARunThatWaitsForItsDownloadFileEndsIt)
{
    PublishDemoArchive();
    std::string problem;
    Brivane::Updater::RunLocks otherProduct(Brivane::Platform::EnsureUserLockFolder(downloads, problem));
    ASSERT_EQ(otherProduct.TakeDownloads({"/elsewhere/" + DemoRelease::ArchiveName}, problem),
              Brivane::Updater::RunLocks::Outcome::Taken)
        << problem;
    std::unique_ptr<UpdaterRun> run = RunTestBuild(Arguments({"x"}));
    ASSERT_TRUE(PollUntil([&]
                          { return run->Errors().find("waits until it is free") != std::string::npos || run->Ended(); },
                          kRunLimit, kRunPollInterval))
        << run->Errors();

    CloseTheWindowOf(*run);
    EXPECT_EQ(run->Status(), 0) << run->Errors();
    EXPECT_EQ(run->RelaunchedWith(), std::nullopt) << run->Output();
    EXPECT_TRUE(RequestsFor("/files/").empty());
}

// Started at once: whichever run takes the product's lock updates it; the other one either ends at once, changing
// nothing, or, when the first has already ended, updates the product again. Neither fails.
TEST_F(UpdaterEndToEndTest, TwoRunsStartedTogetherBothEndWellAndOneOfThemUpdates)
{
    const std::string archive = PublishDemoArchive();
    server->SetFault(archive, Failing(Fault::Kind::Slow, 256 * 1024));
    std::unique_ptr<UpdaterRun> runs[] = {RunTestBuild(Arguments({"first"})), RunTestBuild(Arguments({"second"}))};

    int relaunchedAsUpdated = 0;
    for (const char* name : {"first", "second"})
    {
        SCOPED_TRACE(name);
        UpdaterRun& run = *runs[name == std::string("first") ? 0 : 1];
        EXPECT_EQ(run.Status(), 0) << run.Errors();
        if (const std::optional<std::vector<std::string>> relaunched = run.RelaunchedWith())
        {
            EXPECT_EQ(*relaunched, ExpectedRelaunch({name})) << "relaunched as updated";
            ++relaunchedAsUpdated;
        }
        else
        {
            EXPECT_NE(run.Errors().find("another run is updating " + sku), std::string::npos) << run.Errors();
        }
    }
    EXPECT_GE(relaunchedAsUpdated, 1);
    EXPECT_EQ(FreshDownloads(archive), static_cast<std::size_t>(relaunchedAsUpdated));
    ExpectDemoInstalled();
}

// A second user of the machine: after a run as root has made the download folder (its own, 0700), a run as the
// user nobody updates in a folder of its own beside it, the folder's name followed by "-" and its user id.
TEST_F(UpdaterEndToEndTest, RunOfAnotherUserAfterARootRunUpdatesInAFolderOfItsOwn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: it runs the updater as root, then as the user nobody (65534)";
    constexpr uid_t kNobody = 65534;
    const std::string archive = PublishDemoArchive();
    // The test's folder is shared as /tmp is, and the shared folder exists already, as on a machine where the
    // product is installed: nobody's run needs no privileged helper for a .zip.
    fs::permissions(dir.Path(), fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory(dir.File("Brivane Depot"));
    // Copies of the programs that nobody can run wherever the build tree lies.
    fs::create_directory(dir.File("programs"));
    const std::string updater = dir.File("programs/brivane_test_updater");
    const std::string product = dir.File("programs/brivane_demo_product");
    fs::copy_file(BRIVANE_TEST_UPDATER_PROGRAM, updater);
    fs::copy_file(BRIVANE_DEMO_PRODUCT_PROGRAM, product);

    std::unique_ptr<UpdaterRun> rootRun = RunTestBuild(Arguments({"root"}));
    EXPECT_EQ(rootRun->Status(), 0) << rootRun->Errors();
    EXPECT_EQ(rootRun->RelaunchedWith(), ExpectedRelaunch({"root"})) << rootRun->Output();
    ExpectDemoInstalled();
    struct stat rootFolder;
    ASSERT_EQ(lstat(downloads.c_str(), &rootFolder), 0);
    EXPECT_EQ(rootFolder.st_uid, 0u);
    EXPECT_EQ(rootFolder.st_mode & 07777, 0700u);

    const std::string id = std::to_string(kNobody);
    UpdaterRun nobodyRun("/usr/bin/setpriv",
                         {"--reuid=" + id, "--regid=" + id, "--clear-groups", updater, "--product-sku", sku, "--server",
                          server->BaseUrl(), "--", product, "nobody"});
    EXPECT_EQ(nobodyRun.Status(), 0) << nobodyRun.Errors();
    EXPECT_EQ(nobodyRun.RelaunchedWith(), (std::vector<std::string>{Quoted(product), Quoted("nobody")}))
        << nobodyRun.Output() << nobodyRun.Errors();
    const std::string own = downloads + "-" + id;
    ExpectDemoInstalledIn(own);
    struct stat ownFolder;
    ASSERT_EQ(lstat(own.c_str(), &ownFolder), 0);
    EXPECT_EQ(ownFolder.st_uid, kNobody);
    EXPECT_EQ(ownFolder.st_mode & 07777, 0700u);
    EXPECT_EQ(FreshDownloads(archive), 2u);
}
} // namespace
