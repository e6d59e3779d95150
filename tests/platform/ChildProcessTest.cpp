/*
 * Tests for starting external programs through ChildProcess and RunAndWait. They check that
 * arguments reach the program unchanged, that exit and signal statuses come back as wait statuses,
 * and that a program that cannot start gives -1 from RunAndWait but throws from the ChildProcess
 * constructor. Several tests start the report program inside an UncleanProcessState scope and
 * compare its report with the clean one, so stray descriptors, blocked signals and an ignored
 * SIGPIPE must not pass to the program. Stop is tested on a lone program and on a process group.
 */
#include "platform/ChildProcess.h"

#include "tests/platform/UncleanProcessState.h"
#include "tests/platform/tools/TestInstallTools.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace Brivane::Platform;
using namespace Brivane::Testing;

TEST(ChildProcessTest, ArgumentsArriveAsTheyStand)
{
    TestInstallTools tools;
    // The second argument holds quotes, a semicolon, a pipe and $( ), so it only arrives as one
    // unchanged argument if no shell parses the call.
    std::vector<std::string> arguments = {"-W", "a \"b\" c; rm -rf x | $(y) 'z'"};
    EXPECT_EQ(RunAndWait({tools.ToolPath("open"), arguments}), 0);
    EXPECT_EQ(tools.Calls(), (std::vector<TestInstallTools::Call>{{"open", arguments}}));
}

TEST(ChildProcessTest, WaitStatusOfTheExit)
{
    TestInstallTools tools;
    // An exit code of 3 comes back as a full wait status, so the test decodes it with WIFEXITED
    // and WEXITSTATUS rather than comparing it with 3.
    tools.SetExitStatus("open", 3);
    int status = RunAndWait({tools.ToolPath("open"), {"-W", "file"}});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(ChildProcessTest, ProgramThatCannotBeStarted)
{
    TestInstallTools tools;
    tools.Remove("open");
    // A removed tool and a bare name found nowhere on PATH both give -1 instead of a wait status.
    EXPECT_EQ(RunAndWait({tools.ToolPath("open"), {"-W", "file"}}), -1);
    EXPECT_EQ(RunAndWait({"brivane-no-such-program", {}}), -1);
}

TEST(ChildProcessTest, BareNameIsLookedUpInPath)
{
    EXPECT_EQ(RunAndWait({"true", {}}), 0);
}

TEST(ChildProcessTest, TheProgramGetsNoDescriptorBeyondTheStandardStreamsAndNoBlockedOrIgnoredSignal)
{
    TempDir dir;
    std::string report = dir.File("report");
    {
        UncleanProcessState unclean;
        // The unclean scope closes before the report is read, so the test process has its signals
        // and descriptors back before the assertion.
        ASSERT_EQ(RunAndWait({ProcessReportProgram(), {report}}), 0);
    }
    EXPECT_EQ(ReadWholeFile(report), CleanProcessReport());
}

// The program keeps the one descriptor it is given, below or above the others of ours.
TEST(ChildProcessTest, TheProgramKeepsTheDescriptorItIsGivenAndNoOther)
{
    TempDir dir;
    std::string report = dir.File("report");
    UncleanProcessState unclean;
    // F_DUPFD gives the lowest free number of 900 or more, so this second copy sits above every
    // other descriptor the test holds.
    const int high = fcntl(unclean.Descriptor(), F_DUPFD, 900);
    ASSERT_GE(high, 900);
    for (int kept : {unclean.Descriptor(), high})
    {
        SCOPED_TRACE("descriptor " + std::to_string(kept));
        ChildProcess::Setup setup;
        setup.kept = kept;
        ASSERT_EQ(ChildProcess({ProcessReportProgram(), {report}}, setup).Wait(), 0);
        // Only the kept descriptor is listed, for example "descriptors 900" when the high copy is
        // passed; the pipe ends and the other copy stay out.
        EXPECT_EQ(ReadWholeFile(report),
                  "descriptors " + std::to_string(kept) + "\nblocked\npending\nsigpipe default\n");
    }
    close(high);
}

TEST(ChildProcessTest, StopEndsAProgramThatRunsOn)
{
    ChildProcess child({"sleep", {"600"}});
    // The program is still sleeping here, so HasExited must be false.
    EXPECT_FALSE(child.HasExited());
    child.Stop();
    // HasExited is true right after Stop returns, and Wait then still hands back the status: death
    // by SIGTERM.
    EXPECT_TRUE(child.HasExited());
    int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// A program that leads a group of its own is stopped with the program it started, which holds our standard output
// and error, also when both ignore SIGTERM.
TEST(ChildProcessTest, StopEndsTheProgramsOfTheGroup)
{
    TestInstallTools tools;
    for (bool ignoresTerminate : {false, true})
    {
        SCOPED_TRACE(ignoresTerminate ? "ignoring SIGTERM" : "obeying SIGTERM");
        HangingTool hanging(tools, "hdiutil", ignoresTerminate);
        ChildProcess::Setup setup;
        setup.ownProcessGroup = true;
        ChildProcess tool({tools.ToolPath("hdiutil"), {}}, setup);
        // Stop is called only after the tool has reached its hanging point, so the group is really
        // there to be stopped.
        ASSERT_TRUE(hanging.WaitUntilReached());
        // In the iteration that ignores SIGTERM, the test still expects the run to be gone after
        // the 100 ms it gives Stop.
        tool.Stop(std::chrono::milliseconds(100));
        EXPECT_TRUE(hanging.RunIsGone());
    }
}

TEST(ChildProcessTest, AProgramThatCannotBeStartedThrows)
{
    // The constructor throws where RunAndWait would return -1.
    EXPECT_THROW(ChildProcess({"brivane-no-such-program", {}}), std::system_error);
}

TEST(ChildProcessTest, TextJoinsWithSingleBlanks)
{
    // Arguments are joined without quoting, so "/tmp/a b.dmg" reads like two words in the result.
    EXPECT_EQ((ProgramCall{"/usr/bin/hdiutil", {"attach", "/tmp/a b.dmg", "-mountpoint", "/Volumes/x"}}).Text(),
              "/usr/bin/hdiutil attach /tmp/a b.dmg -mountpoint /Volumes/x");
}
} // namespace
