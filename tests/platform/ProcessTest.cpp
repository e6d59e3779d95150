#include "platform/Process.h"

#include <gtest/gtest.h>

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
        _exit(0);
    }
    int status = 0;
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
            Brivane::Platform::ReplaceProcess("/bin/sh", {"sh", "-c", "kill -PIPE $$; exit 3"});
            _exit(127);
        });
    ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}
