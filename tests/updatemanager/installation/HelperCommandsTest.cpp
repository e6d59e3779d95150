/*
 * Tests the text of the commands sent to the privileged helper and the way RunHelperCommand
 * delivers them. The first group builds INSTALL and UNINSTA strings, checks their quoting and the
 * refusal of values that would break it, and reads them back with the test helper's own parser.
 * The second group runs a TestHelperBundle: an installed helper answers a GETVERSION probe, and
 * when its version differs from the bundle's or it does not answer, a blessed helper is installed
 * and gets the command instead. Any reply other than a bare lower-case ok counts as failure.
 */
#include "updatemanager/src/installation/HelperCommands.h"

#include "tests/helper/HelperCommandGrammar.h"
#include "tests/helper/TestHelperBundle.h"
#include "tests/support/EndsPromptly.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;

std::vector<std::string> TextsOf(const std::vector<ReceivedMessage>& messages)
{
    std::vector<std::string> texts;
    for (const ReceivedMessage& message : messages)
        texts.push_back(message.text.value_or("<none>"));
    return texts;
}

TEST(HelperCommandTextTest, InstallCommandWithAndWithoutHome)
{
    {
        ScopedEnvironment home("HOME", "/Users/ann");
        // The home part is the quoted home plus a space, so together with the space after INSTALL
        // and the one before COMMAND the built text has two spaces there.
        EXPECT_EQ(HelperHomePart(), "\"/Users/ann\" ");
        EXPECT_EQ(MakeInstallCommand(HelperHomePart(), "/Volumes/updatemanager/Setup.pkg"),
                  "INSTALL \"/Users/ann\"  COMMAND \"/Volumes/updatemanager/Setup.pkg\"");
    }
    // With HOME unset the part is empty, giving INSTALL followed by two spaces and COMMAND.
    ScopedEnvironment noHome("HOME", std::nullopt);
    EXPECT_EQ(HelperHomePart(), "");
    // An install path is not unquoted: quotes in it make the command refused.
    EXPECT_EQ(MakeInstallCommand(HelperHomePart(), "\"quoted\""), std::nullopt);
    EXPECT_EQ(MakeInstallCommand(HelperHomePart(), "/tmp/Brivane/Setup.pkg"),
              "INSTALL  COMMAND \"/tmp/Brivane/Setup.pkg\"");
}

TEST(HelperCommandTextTest, UninstallCommandQuotesOnce)
{
    // Whatever quote the path starts or ends with is dropped before it is quoted once; spaces stay
    // inside the quotes.
    const struct
    {
        std::string path;
        std::string command;
    } cases[] = {
        {"/Applications/Tone Bench/Uninstall", "UNINSTA \"/Applications/Tone Bench/Uninstall\""},
        {"\"/Applications/Uninstall\"", "UNINSTA \"/Applications/Uninstall\""},
        {"\"/Applications/Uninstall", "UNINSTA \"/Applications/Uninstall\""},
        {"/Applications/Uninstall\"", "UNINSTA \"/Applications/Uninstall\""},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(MakeUninstallCommand(row.path), row.command);
    }
}

TEST(HelperCommandTextTest, ValuesThatWouldBreakTheirQuotesAreRefusedWithALogLine)
{
    LogRecorder log("install debug\n");
    // Built with its length so the NUL stays in the string; the literal alone would end at it.
    const std::string nul("a\0b", 3);
    // Each value is built while the recorder runs, so the log lines checked after the loop come
    // from these calls.
    const struct
    {
        const char* name;
        std::optional<std::string> command;
    } cases[] = {
        {"quote in the installer path", MakeInstallCommand("", "/tmp/a\"b.pkg")},
        {"CR in the installer path", MakeInstallCommand("", "/tmp/a\rb.pkg")},
        {"LF in the installer path", MakeInstallCommand("", "/tmp/a\nb.pkg")},
        {"NUL in the installer path", MakeInstallCommand("", nul)},
        {"quote in the home", MakeInstallCommand("\"/Users/a\"b\" ", "/tmp/a.pkg")},
        {"LF in the home", MakeInstallCommand("\"/Users/a\nb\" ", "/tmp/a.pkg")},
        {"home part without its quotes", MakeInstallCommand("/Users/ann ", "/tmp/a.pkg")},
        {"quote inside the uninstaller path", MakeUninstallCommand("/Apps/a\"b/Uninstall")},
        {"CR in the uninstaller path", MakeUninstallCommand("/Apps/a\rb")},
        {"NUL in the uninstaller path", MakeUninstallCommand(nul)},
        {"empty uninstaller path", MakeUninstallCommand("")},
        {"lone quote as uninstaller path", MakeUninstallCommand("\"")},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.command, std::nullopt);
    }
    // One Error line per command word is checked; its text does not say which value broke the
    // quotes.
    EXPECT_TRUE(
        log.Has("install", LogLevel::Error, "Not sending INSTALL: a quoted value holds a double quote, CR, LF or NUL"));
    EXPECT_TRUE(
        log.Has("install", LogLevel::Error, "Not sending UNINSTA: a quoted value holds a double quote, CR, LF or NUL"));
}

// ParseHelperCommand is the test helper's grammar, so this ties the builders to what the helper in
// the later tests reads: the home unquoted, an empty home part as no home, and spaces kept in the
// path.
TEST(HelperCommandTextTest, TheTestHelperReadsTheCommandsAsBuilt)
{
    HelperCommand install = ParseHelperCommand(*MakeInstallCommand("\"/Users/ann\" ", "/tmp/Set up.pkg"));
    EXPECT_EQ(install.kind, HelperCommand::Kind::Install);
    EXPECT_EQ(install.home, "/Users/ann");
    EXPECT_EQ(install.path, "/tmp/Set up.pkg");
    HelperCommand homeless = ParseHelperCommand(*MakeInstallCommand("", "/tmp/Setup.pkg"));
    EXPECT_EQ(homeless.kind, HelperCommand::Kind::Install);
    EXPECT_EQ(homeless.home, std::nullopt);
    HelperCommand uninstall = ParseHelperCommand(*MakeUninstallCommand("/Apps/Uninstall"));
    EXPECT_EQ(uninstall.kind, HelperCommand::Kind::Uninstall);
    EXPECT_EQ(uninstall.path, "/Apps/Uninstall");
}

class RunHelperCommandTest : public testing::Test
{
protected:
    LogRecorder log{"install debug\n"};
};

TEST_F(RunHelperCommandTest, HelperOfTheBundledVersionGetsTheCommandWithoutAnInstall)
{
    // Bundle and running helper have the same version, so after one GETVERSION probe the command
    // goes to the installed helper and no blessed helper starts.
    TestHelperBundle helper("1.2.3");
    helper.StartInstalledHelper(HelperScript::Answering("1.2.3"));
    EXPECT_TRUE(RunHelperCommand(CreateSharedFolderCommand));
    std::vector<ReceivedMessage> received = helper.ReceivedByInstalled();
    EXPECT_EQ(TextsOf(received), (std::vector<std::string>{"GETVERSION", "CREABDP"}));
    for (const ReceivedMessage& message : received)
    {
        // Both the probe and the command come from the updater and wait for a reply.
        EXPECT_EQ(message.source, "updater");
        EXPECT_TRUE(message.expectsReply);
    }
    EXPECT_EQ(helper.BlessedStarts(), 0u);
    EXPECT_FALSE(log.Has("install", LogLevel::Warning, "Need to InstallHelper"));
}

TEST_F(RunHelperCommandTest, HelperOfAnotherVersionIsReplacedOnceAndNotProbedAgain)
{
    // A newer installed helper is replaced just as an older one: a version that differs from the
    // bundle's in either direction triggers the install.
    for (const char* installedVersion : {"1.0.0", "3.0.0"})
    {
        SCOPED_TRACE(installedVersion);
        TestHelperBundle helper("2.0.0");
        helper.StartInstalledHelper(HelperScript::Answering(installedVersion));
        EXPECT_TRUE(RunHelperCommand(CreateSharedFolderCommand));
        // After the replacement the old helper sees only its probe; the command goes to the
        // blessed one.
        EXPECT_EQ(TextsOf(helper.ReceivedByInstalled()), std::vector<std::string>{"GETVERSION"});
        EXPECT_EQ(TextsOf(helper.ReceivedByBlessed()), std::vector<std::string>{"CREABDP"});
        EXPECT_EQ(helper.BlessedStarts(), 1u);
        EXPECT_TRUE(log.Has("install", LogLevel::Warning, "Need to InstallHelper"));
    }
}

TEST_F(RunHelperCommandTest, MissingHelperIsInstalledWhenAuthorized)
{
    TestHelperBundle helper("2.0.0");
    // With no helper running, the blessed helper is installed and receives the UNINSTA text
    // unchanged.
    EXPECT_TRUE(RunHelperCommand("UNINSTA \"/Apps/Uninstall\""));
    EXPECT_EQ(TextsOf(helper.ReceivedByBlessed()), std::vector<std::string>{"UNINSTA \"/Apps/Uninstall\""});
    EXPECT_EQ(helper.BlessedStarts(), 1u);
}

TEST_F(RunHelperCommandTest, DeniedAuthorizationSendsNothing)
{
    for (bool outdatedHelperRuns : {false, true})
    {
        SCOPED_TRACE(outdatedHelperRuns ? "outdated helper" : "no helper");
        TestHelperBundle helper("2.0.0");
        if (outdatedHelperRuns)
            helper.StartInstalledHelper(HelperScript::Answering("1.0.0"));
        helper.SetAuthorizationGranted(false);
        // Denied authorization fails the call before the command is tried, so no "Failed to
        // execute" line appears and no blessed helper starts.
        EXPECT_FALSE(RunHelperCommand(CreateSharedFolderCommand));
        EXPECT_TRUE(log.Has("install", LogLevel::Warning, "Need to InstallHelper"));
        EXPECT_TRUE(log.Has("install", LogLevel::Error, "Failed to InstallHelper"));
        EXPECT_FALSE(log.Has("install", LogLevel::Error, "Failed to execute CREABDP"));
        EXPECT_EQ(TextsOf(helper.ReceivedByInstalled()),
                  outdatedHelperRuns ? std::vector<std::string>{"GETVERSION"} : std::vector<std::string>{});
        EXPECT_EQ(helper.BlessedStarts(), 0u);
    }
}

TEST_F(RunHelperCommandTest, HelperThatDoesNotAnswerTheProbeGetsFiveProbesThenIsReplaced)
{
    // Each probe waits the bundle's long probe time, so that all five reach the helper on a loaded machine.
    TestHelperBundle helper("2.0.0");
    helper.StartInstalledHelper(HelperScript::Answering("2.0.0").With("GETVERSION", HelperReply::Nothing()));
    EXPECT_TRUE(RunHelperCommand(CreateSharedFolderCommand));
    // Exactly five probes are expected to reach the silent helper before the blessed one takes the
    // command.
    EXPECT_EQ(TextsOf(helper.ReceivedByInstalled(5)), std::vector<std::string>(5, "GETVERSION"));
    EXPECT_EQ(TextsOf(helper.ReceivedByBlessed()), std::vector<std::string>{"CREABDP"});
}

TEST_F(RunHelperCommandTest, OnlyALowerCaseOkWithNothingAroundIsSuccess)
{
    // Upper case, a trailing newline, a leading space, a reply without message and a plain failure
    // word all fail; the version matches, so each goes to the installed helper.
    const HelperReply replies[] = {HelperReply::Answer("OK"), HelperReply::Answer("ok\n"), HelperReply::Answer(" ok"),
                                   HelperReply::WithoutMessage(), HelperReply::Answer("fail")};
    for (const HelperReply& reply : replies)
    {
        SCOPED_TRACE(reply.text);
        TestHelperBundle helper("1.0.0");
        helper.StartInstalledHelper(HelperScript::Answering("1.0.0").With("CREABDP", reply));
        EXPECT_FALSE(RunHelperCommand(CreateSharedFolderCommand));
        EXPECT_EQ(TextsOf(helper.ReceivedByInstalled()), (std::vector<std::string>{"GETVERSION", "CREABDP"}));
        EXPECT_TRUE(log.Has("install", LogLevel::Error, "Failed to execute CREABDP"));
    }
}

TEST_F(RunHelperCommandTest, UnansweredCommandFailsAtItsBoundAndIsNotSentAgain)
{
    TestHelperBundle helper("1.0.0");
    helper.StartInstalledHelper(HelperScript::Answering("1.0.0").With("CREABDP", HelperReply::Nothing()));
    // A 500 ms reply limit, logged as 0.5 s; the 60 s bound of EndsWithin only catches a wait with
    // no limit at all.
    helper.SetReplyLimit(std::chrono::milliseconds(500));
    bool executed = true;
    EXPECT_TRUE(EndsWithin(
        std::chrono::seconds(60), [&] { executed = RunHelperCommand(CreateSharedFolderCommand); },
        [&] { helper.StopInstalledHelper(); }))
        << "the command waited for a reply without a bound";
    EXPECT_FALSE(executed);
    // The command is sent once; no retry follows the missed answer.
    EXPECT_EQ(TextsOf(helper.ReceivedByInstalled()), (std::vector<std::string>{"GETVERSION", "CREABDP"}));
    EXPECT_TRUE(log.Has("install", LogLevel::Error, "The helper did not answer CREABDP within 0.5 s"));
    EXPECT_TRUE(log.Has("install", LogLevel::Error, "Failed to execute CREABDP"));
}

TEST_F(RunHelperCommandTest, BundleVersionThatCannotBeReadMeansOutdated)
{
    const struct
    {
        const char* name;
        std::optional<std::string> plist;
        std::string helperVersion;
        bool installs;
    } cases[] = {
        {"no property list", std::nullopt, "1.0.0", true},
        {"unparsable property list", "<plist><dict>", "1.0.0", true},
        {"unparsable property list, empty helper version", "not xml", "", false},
        {"property list without a version, empty helper version", "<plist><dict></dict></plist>", "", false},
    };
    // An unreadable bundle version differs from 1.0.0 and so installs, yet matches an empty
    // version answer, which installs nothing.
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        TestHelperBundle helper("1.0.0");
        if (row.plist)
            helper.WritePlist(*row.plist);
        else
            helper.RemovePlist();
        helper.StartInstalledHelper(HelperScript::Answering(row.helperVersion));
        EXPECT_TRUE(RunHelperCommand(CreateSharedFolderCommand));
        EXPECT_EQ(helper.BlessedStarts(), row.installs ? 1u : 0u);
    }
}

TEST_F(RunHelperCommandTest, TheHelperReceivesTheInstallCommandByteForByte)
{
    TestHelperBundle helper("1.0.0");
    helper.StartInstalledHelper(HelperScript::Answering("1.0.0"));
    // Spaces in the home and the path, and the double space after the home part, must arrive
    // unchanged as the second message, after the probe.
    std::string command = *MakeInstallCommand("\"/Users/ann\" ", "/Volumes/updatemanager/Set up.pkg");
    EXPECT_TRUE(RunHelperCommand(command));
    std::vector<ReceivedMessage> received = helper.ReceivedByInstalled();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].text, command);
}
} // namespace
