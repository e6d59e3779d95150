/*
 * Runs installs, uninstalls and queued work of the update manager against a real test helper
 * process installed with the bundle's version. SilentInstallTest walks one silent install per case
 * through InstallProduct and checks the state, error text, helper commands and tool calls;
 * expected strings use Expand placeholders, {P} for the download and {B} where the mount point
 * goes. Uninstalls go through UninstallProduct. QueueInstallerTest sends records through
 * QueueInstaller and the install thread, which asks the helper to create the shared folder when it
 * is missing and must stop waiting at once when the thread is destroyed.
 */
#include "updatemanager/src/installation/InstallSteps.h"

#include "tests/helper/TestHelperBundle.h"
#include "tests/support/EndsPromptly.h"
#include "tests/support/PollUntil.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/updatemanager/installation/InstallFixture.h"
#include "updatemanager/src/installation/InstallThread.h"
#include "updatemanager/src/installation/Installer.h"
#include "updatemanager/src/installation/QueueInstaller.h"
#include "updatemanager/src/records/ProductState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;

// A bundle version has three numbers at least.
const std::string kVersion = "1.0.0";

// The privileged helper as a real process: the test helper, installed with the bundle's version, so that every
// command is sent without a blessing.
class HelperInstallFixture : public InstallFixture
{
protected:
    void StartHelper(const HelperScript& script) { helper.StartInstalledHelper(script); }

    // What the helper received, without the version probes.
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> commands;
        for (const ReceivedMessage& message : helper.ReceivedByInstalled())
        {
            if (message.text != "GETVERSION")
                commands.push_back(message.text.value_or("<none>"));
        }
        return commands;
    }

    std::vector<std::string> ExpandAll(const std::vector<std::string>& texts) const
    {
        std::vector<std::string> expanded;
        for (const std::string& text : texts)
            expanded.push_back(Expand(text));
        return expanded;
    }

    TestHelperBundle helper{kVersion};
};

// One silent install: the HOME to set or unset, the helper's INSTALL reply, an optional change to
// the tools before the run, and the expected state, error text, commands and tool calls.
struct SilentCase
{
    const char* name;
    Download download;
    std::optional<std::string> home;
    const char* installReply;
    std::function<void(TestInstallTools&)> arrange;
    int state;
    std::string errorText;
    std::vector<std::string> commands; // with the placeholders of Expand
    ExpectedCalls calls;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const SilentCase& row, std::ostream* out)
{
    *out << row.name;
}

class SilentInstallTest : public HelperInstallFixture, public testing::WithParamInterface<SilentCase>
{
protected:
    void SetUp() override
    {
        // Held by the fixture, so HOME keeps the case's value for the whole test; nullopt unsets
        // it.
        home.emplace("HOME", GetParam().home);
        StartHelper(HelperScript::Answering(kVersion).With("INSTALL", HelperReply::Answer(GetParam().installReply)));
    }

    std::optional<ScopedEnvironment> home;
};

TEST_P(SilentInstallTest, SingleInstaller)
{
    const SilentCase& row = GetParam();
    // arrange can take a tool away; of the cases below only the one whose opener cannot start sets
    // it, removing open.
    if (row.arrange)
        row.arrange(tools);
    Installer installer = SingleInstallRecord(row.download, Checksum::Matching, true);

    // InstallProduct returns the outcome; it reaches the record only through ApplyOutcome, as on
    // the queued path in NextResult.
    installer.ApplyOutcome(InstallProduct(installer));

    EXPECT_EQ(installer.GetState(), row.state);
    EXPECT_EQ(installer.GetErrorText(), Expand(row.errorText));
    EXPECT_EQ(Commands(), ExpandAll(row.commands));
    EXPECT_EQ(tools.Calls(), ExpandCalls(row.calls));
    EXPECT_FALSE(installer.IsBusy());
}

const char* const kHome = "/Users/ann";
// A mounted image is unmounted with -f after its package is handled.
const ExpectedCalls kMountAndUnmount = {{"hdiutil", "attach", "{P}", "-mountpoint", "{B}"}, {"umount", "-f", "{B}"}};
// The whole image {P}, not the package inside it, is opened with open -W between mount and
// unmount.
const ExpectedCalls kMountOpenUnmount = {
    {"hdiutil", "attach", "{P}", "-mountpoint", "{B}"}, {"open", "-W", "{P}"}, {"umount", "-f", "{B}"}};

// A helper answering ok ends the install without any opener; a fail answer, an image with no
// package, or a home holding a quote, which blocks the command, falls back to open -W. Only the
// last case, with open removed, ends in state 12 and an error text naming the download.
INSTANTIATE_TEST_SUITE_P(
    Cases, SilentInstallTest,
    testing::Values(
        SilentCase{"ImagePackageThroughTheHelper",
                   Download::ImageWithPackage,
                   kHome,
                   "ok",
                   {},
                   11,
                   "",
                   {"INSTALL \"/Users/ann\"  COMMAND \"{B}/Product.pkg\""},
                   kMountAndUnmount},
        SilentCase{"WithoutHome", Download::Package, std::nullopt, "ok", {}, 11, "", {"INSTALL  COMMAND \"{P}\""}, {}},
        SilentCase{"HelperFailsSoTheFileIsOpened",
                   Download::Package,
                   kHome,
                   "fail",
                   {},
                   11,
                   "",
                   {"INSTALL \"/Users/ann\"  COMMAND \"{P}\""},
                   {{"open", "-W", "{P}"}}},
        SilentCase{"HelperFailsSoTheImageIsOpened",
                   Download::ImageWithPackage,
                   kHome,
                   "fail",
                   {},
                   11,
                   "",
                   {"INSTALL \"/Users/ann\"  COMMAND \"{B}/Product.pkg\""},
                   kMountOpenUnmount},
        SilentCase{"ImageWithoutPackageIsOpened",
                   Download::ImageWithoutPackage,
                   kHome,
                   "ok",
                   {},
                   11,
                   "",
                   {},
                   kMountOpenUnmount},
        SilentCase{
            "QuoteInHomeSendsNothing", Download::Package, "/Users/a\"b", "ok", {}, 11, "", {}, {{"open", "-W", "{P}"}}},
        SilentCase{"HelperFailsAndTheOpenerCannotStart",
                   Download::Package,
                   kHome,
                   "fail",
                   [](TestInstallTools& tools) { tools.Remove("open"); },
                   12,
                   "\nInstall failed {P}\n",
                   {"INSTALL \"/Users/ann\"  COMMAND \"{P}\""},
                   {}}),
    [](const testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

class SilentInstallLogTest : public HelperInstallFixture
{
};

TEST_F(SilentInstallLogTest, FallBackIsLogged)
{
    ScopedEnvironment home("HOME", kHome);
    StartHelper(HelperScript::Answering(kVersion).With("INSTALL", HelperReply::Answer("fail")));
    Installer installer = SingleInstallRecord(Download::Package, Checksum::Matching, true);
    installer.ApplyOutcome(InstallProduct(installer));
    // The silent attempt and the fallback are each logged; the home part keeps its trailing space
    // inside the parentheses.
    EXPECT_TRUE(log.Has("install", 2, "Open silent installer " + downloadPath));
    EXPECT_TRUE(log.Has("install", 2, "Silent install started (home: \"/Users/ann\" )"));
    EXPECT_TRUE(log.Has("install", 2, "Open installer " + downloadPath));
    EXPECT_TRUE(
        log.Has("install", 2, "Install firstly failed with silent install then succeed for installer " + downloadPath));
}

TEST_F(SilentInstallLogTest, ComponentThroughTheHelper)
{
    StartHelper(HelperScript::Answering(kVersion));
    Installer installer;
    installer.Init(ProductKey("SKU", "soft"), "u", "", dir.File("Product.pkg"), "", 0, "1.0", "2.0");
    std::string path = WriteDownload(Download::Package, "Component");
    installer.AddComponent("https://h/c", ChecksumOf(path, Checksum::Matching), path, "", "force", 0, false, "kind",
                           "name", "1.0");
    // The component is marked as having its installer available, and the record as installing,
    // before InstallProduct runs.
    installer.GetComponents().back().state = ProductState::InstallerAvailable;
    installer.SetSilent(true);
    installer.SetState(ProductState::InstallInProgress);
    installer.ApplyOutcome(InstallProduct(installer));
    EXPECT_EQ(installer.GetState(), ProductState::InstallComplete);
    ASSERT_EQ(Commands().size(), 1u);
    // rfind from position 0 checks that the only command starts with INSTALL.
    EXPECT_EQ(Commands()[0].rfind("INSTALL ", 0), 0u);
    // The helper answered ok, so nothing was mounted or opened.
    EXPECT_TRUE(tools.Calls().empty());
    EXPECT_TRUE(log.Has("install", 2, "Install ok for installer \"" + path + "\""));
}

class UninstallTest : public HelperInstallFixture
{
};

TEST_F(UninstallTest, ThroughTheHelper)
{
    struct Row
    {
        const char* name;
        std::string path;
        const char* reply;
        int state;
        std::vector<std::string> commands;
    };
    // Rows run in order against one fixture: an ok answer and an already quoted path end in state
    // 15; a fail answer and a quote inside the path end in 14, the latter without sending a
    // command.
    std::vector<Row> rows = {
        {"answered ok", "/Apps/Tone Bench/Uninstall", "ok", 15, {"UNINSTA \"/Apps/Tone Bench/Uninstall\""}},
        {"already quoted", "\"/Apps/Uninstall\"", "ok", 15, {"UNINSTA \"/Apps/Uninstall\""}},
        {"answered otherwise", "/Apps/Uninstall", "fail", 14, {"UNINSTA \"/Apps/Uninstall\""}},
        {"quote inside", "/Apps/a\"b/Uninstall", "ok", 14, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        StartHelper(HelperScript::Answering(kVersion).With("UNINSTA", HelperReply::Answer(row.reply)));
        std::size_t earlier = Commands().size(); // the helpers of the rows before share the record
        Installer installer;
        installer.SetUninstallerPath(row.path);
        installer.SetSilent(true);
        installer.SetState(ProductState::UninstallInProgress);
        installer.ApplyOutcome(UninstallProduct(installer));
        EXPECT_EQ(installer.GetState(), row.state);
        EXPECT_FALSE(installer.IsBusy());
        std::vector<std::string> commands = Commands();
        EXPECT_EQ(std::vector<std::string>(commands.begin() + static_cast<std::ptrdiff_t>(earlier), commands.end()),
                  row.commands);
        // The silent uninstaller is logged with the path as given, quotes included.
        EXPECT_TRUE(log.Has("install", 2, "Open silent uninstaller " + row.path));
    }
}

// Records go through QueueInstaller and the install thread; the thread is joined before the records go.
class QueueInstallerTest : public HelperInstallFixture
{
protected:
    // The shared folder is redirected under the temporary folder; tests create it or leave it
    // missing.
    void SetUp() override { SetSharedFolderForTesting(dir.File("Shared/Brivane Depot")); }
    void TearDown() override
    {
        // TearDown runs before the members are destroyed, which is what lets the thread end first.
        InstallThread::DestroyInstance();
        SetSharedFolderForTesting("");
    }

    Installer* NextResult()
    {
        Installer* result = nullptr;
        // Polls for up to 60 s, since results arrive from the install thread.
        PollUntil([&] { return (result = InstallThread::GetInstance()->PopResult()) != nullptr; },
                  std::chrono::seconds(60));
        // The outcome of its step applied, as its owner's collection applies it.
        if (result)
            result->ApplyOutcome(result->GetOutcome());
        return result;
    }

    // An install whose file is missing: it fails on the install thread without a command to the helper.
    Installer* InstallRecord()
    {
        record.SetState(ProductState::InstallInProgress);
        return &record;
    }

    Installer record;
};

TEST_F(QueueInstallerTest, SharedFolderPresentAsksTheHelperNothing)
{
    StartHelper(HelperScript::Answering(kVersion));
    std::filesystem::create_directories(dir.File("Shared/Brivane Depot"));
    ASSERT_TRUE(QueueInstaller(InstallRecord()));
    EXPECT_EQ(NextResult(), &record);
    // With the folder present the helper receives nothing, not even a version probe.
    EXPECT_TRUE(helper.ReceivedByInstalled().empty());
}

TEST_F(QueueInstallerTest, MissingSharedFolderIsCreatedThroughTheHelperBeforeAnInstallOrAnUninstall)
{
    StartHelper(HelperScript::Answering(kVersion));
    ASSERT_TRUE(QueueInstaller(InstallRecord()));
    EXPECT_EQ(NextResult(), &record);
    // An uninstall without an uninstaller sends the helper nothing of its own.
    record.SetState(ProductState::UninstallInProgress);
    ASSERT_TRUE(QueueInstaller(&record));
    EXPECT_EQ(NextResult(), &record);
    // The folder request is made once per queued record, install and uninstall alike.
    EXPECT_EQ(Commands(), (std::vector<std::string>{"CREABDP", "CREABDP"}));
}

TEST_F(QueueInstallerTest, FolderThatCannotBeCreatedIsLoggedAndTheRecordQueuedAllTheSame)
{
    StartHelper(HelperScript::Answering(kVersion).With("CREABDP", HelperReply::Answer("fail")));
    ASSERT_TRUE(QueueInstaller(InstallRecord()));
    EXPECT_EQ(NextResult(), &record);
    EXPECT_TRUE(log.Has("install", 4, "Failed to create folder "));
    // A null record is refused with false, which QueueInstaller passes on.
    EXPECT_FALSE(QueueInstaller(nullptr)) << "the queue's answer";
}

TEST_F(QueueInstallerTest, MessageThreadDoesNotWaitForTheHelper)
{
    StartHelper(HelperScript::Answering(kVersion).With("CREABDP", HelperReply::Nothing()));
    // The helper never answers CREABDP, yet QueueInstaller returns promptly because the folder
    // request is made on the install thread.
    EXPECT_TRUE(
        EndsPromptly([&] { EXPECT_TRUE(QueueInstaller(InstallRecord())); }, [&] { helper.StopInstalledHelper(); }));
    // Waits for the probe and CREABDP before reading the commands.
    helper.ReceivedByInstalled(2);
    EXPECT_EQ(Commands(), std::vector<std::string>{"CREABDP"}) << "the install thread asks for the folder";
}

// One stall: the command the helper leaves unanswered, whether the folder exists, the only command
// word expected, and the level and text of the extra log line.
struct StallCase
{
    const char* name;
    const char* stalled;
    bool folderPresent;
    const char* commandWord;
    int level;
    std::string logged; // besides the stopped wait, with "{P}" for the download
};

void PrintTo(const StallCase& row, std::ostream* out)
{
    *out << row.name;
}

class StopWhileTheHelperStallsTest : public QueueInstallerTest, public testing::WithParamInterface<StallCase>
{
};

TEST_P(StopWhileTheHelperStallsTest, EndsTheWaitAtOnceAndOpensNothing)
{
    const StallCase& row = GetParam();
    StartHelper(HelperScript::Answering(kVersion).With(row.stalled, HelperReply::Nothing()));
    if (row.folderPresent)
        std::filesystem::create_directories(dir.File("Shared/Brivane Depot"));
    // A package download, so an install command would follow if the thread went on.
    record = SingleInstallRecord(Download::Package, Checksum::Matching, true);
    ASSERT_TRUE(QueueInstaller(&record));
    // The probe and the stalled command; the thread is now blocked on its answer.
    ASSERT_EQ(helper.ReceivedByInstalled(2).size(), 2u) << "the stalled command reached the helper";

    // Destroying the thread must return promptly while the helper still stalls.
    EXPECT_TRUE(EndsPromptly([] { InstallThread::DestroyInstance(); }, [&] { helper.StopInstalledHelper(); }));
    std::vector<std::string> words;
    for (const std::string& command : Commands())
        words.push_back(command.substr(0, command.find(' ')));
    EXPECT_EQ(words, std::vector<std::string>{row.commandWord});
    EXPECT_TRUE(log.Has("install", LogLevel::Warning,
                        std::string("Stopped waiting for the helper's answer to ") + row.stalled));
    EXPECT_TRUE(log.Has("install", row.level, Expand(row.logged)));
    // Stopping skips the fallback open, so no tool runs.
    EXPECT_TRUE(tools.Calls().empty()) << "nothing opened for the user";
}

// Without the folder the stall is on CREABDP and no INSTALL follows; with it, the stall is on
// INSTALL and the download is not opened for the user.
INSTANTIATE_TEST_SUITE_P(Stalls, StopWhileTheHelperStallsTest,
                         testing::Values(StallCase{"CreatingTheFolder", "CREABDP", false, "CREABDP", LogLevel::Error,
                                                   "Failed to create folder "},
                                         StallCase{"Installing", "INSTALL", true, "INSTALL", LogLevel::Warning,
                                                   "Not opening {P} for the user: the install thread stops"}),
                         [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

TEST_F(QueueInstallerTest, UninstallThroughTheThread)
{
    StartHelper(HelperScript::Answering(kVersion));
    std::filesystem::create_directories(dir.File("Shared/Brivane Depot"));
    record.SetUninstallerPath("/Apps/Uninstall");
    record.SetState(ProductState::UninstallInProgress);
    ASSERT_TRUE(QueueInstaller(&record));
    ASSERT_EQ(NextResult(), &record);
    // The folder exists, so UNINSTA is the only command, and the record ends UninstallComplete.
    EXPECT_EQ(record.GetState(), ProductState::UninstallComplete);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"UNINSTA \"/Apps/Uninstall\""}));
}
} // namespace
