/*
 * Tests for the process-wide helpers IgnoreBrokenPipes and ReplaceProcess. Each test runs in a
 * forked child so that changed signal settings or a successful exec cannot touch the test process.
 * The parent then reads the child's wait status. The tests check that SIGPIPE is ignored
 * afterwards, and that an exec'd program gets SIGPIPE back at its default with no extra
 * descriptors, blocked signals or pending signals. They also check that a failed exec leaves all
 * of these as they were.
 */
#include "platform/Process.h"

#include "tests/platform/UncleanProcessState.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace
{
// Runs `body` in a forked child and returns its wait status.
int StatusOfChild(const std::function<void()>& body)
{
    const pid_t child = fork();
    if (child == 0)
    {
        body();
        // _exit skips atexit handlers and stdio flushing, so the child does not run the test
        // framework's shutdown a second time.
        _exit(0);
    }
    int status = 0;
    // The parent blocks until the child ends and returns the raw status for the WIF... macros.
    waitpid(child, &status, 0);
    return status;
}
} // namespace

TEST(ProcessTest, BrokenPipesNoLongerEndTheProcess)
{
    const int status = StatusOfChild(
        []
        {
            Brivane::Platform::IgnoreBrokenPipes();
            // SIGPIPE is ignored, so raising it does nothing and the child reaches _exit(0).
            raise(SIGPIPE);
        });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessTest, TheReplacingProgramStartsWithTheDefaultBrokenPipeDisposition)
{
    const int status = StatusOfChild(
        []
        {
            Brivane::Platform::IgnoreBrokenPipes();
            // The shell sends itself SIGPIPE; it dies of that signal only if the default action
            // was put back before the exec, and otherwise it exits with 3.
            Brivane::Platform::ReplaceProcess("/bin/sh", {"sh", "-c", "kill -PIPE $$; exit 3"});
            // Reached only if ReplaceProcess returns, that is when the exec failed.
            _exit(127);
        });
    ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

TEST(ProcessTest, TheReplacingProgramGetsNoDescriptorBeyondTheStandardStreamsAndNoBlockedOrPendingSignal)
{
    using namespace Brivane::Testing;
    TempDir dir;
    const std::string report = dir.File("report");
    const int status = StatusOfChild(
        [&report]
        {
            UncleanProcessState unclean;
            // A broken pipe while SIGPIPE is blocked leaves it pending, and exec keeps pending signals.
            raise(SIGPIPE);
            // The report program gets its own path as argv[0] and the report file as its argument.
            Brivane::Platform::ReplaceProcess(ProcessReportProgram(), {ProcessReportProgram(), report});
            _exit(127);
        });
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadWholeFile(report), CleanProcessReport());
}

TEST(ProcessTest, AReplacementThatCannotStartLeavesTheSignalsAndDescriptorsAsTheyWere)
{
    const int status = StatusOfChild(
        []
        {
            Brivane::Testing::UncleanProcessState unclean;
            // The path does not exist, so ReplaceProcess returns here instead of replacing the
            // child.
            Brivane::Platform::ReplaceProcess("/nonexistent/brivane-program", {"brivane-program"});
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            struct sigaction brokenPipes
            {
            };
            sigaction(SIGPIPE, nullptr, &brokenPipes);
            bool intact = sigismember(&mask, SIGPIPE) == 1 && sigismember(&mask, SIGUSR1) == 1 &&
                          brokenPipes.sa_handler == SIG_IGN && fcntl(unclean.Descriptor(), F_GETFD) >= 0;
            _exit(intact ? 0 : 1);
        });
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
