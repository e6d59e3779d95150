/*
 * Checks ChildProcess: its exit status and stream files, a failed start, waiting with a timeout
 * and termination, ending together with the thread that started it, and a descriptor passed to the
 * child.
 */
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <stdexcept>
#include <thread>

namespace
{
using Brivane::Testing::ChildProcess;
using Brivane::Testing::ReadWholeFile;
using Brivane::Testing::TempDir;
using namespace std::chrono_literals;

TEST(ChildProcessTest, ReportsTheExitStatusAndWritesTheStreamsToFiles)
{
    TempDir folder;
    ChildProcess::Streams streams;
    streams.outputFile = folder.File("out");
    streams.errorFile = folder.File("err");
    // read fails at once because standard input is at its end, so the script exits with 3 after
    // both echo lines.
    ChildProcess child({"/bin/sh", "-c", "echo 'to output'; echo to errors >&2; read line || exit 3"}, streams);
    EXPECT_EQ(child.WaitFor(30s), 3) << "standard input is at its end";
    EXPECT_EQ(ReadWholeFile(streams.outputFile), "to output\n");
    EXPECT_EQ(ReadWholeFile(streams.errorFile), "to errors\n");
}

TEST(ChildProcessTest, MissingProgramCannotBeStarted)
{
    EXPECT_THROW(ChildProcess({"/nonexistent/program"}, {}), std::runtime_error);
}

TEST(ChildProcessTest, RunningProgramIsWaitedForWithATimeoutAndEnded)
{
    ChildProcess child({"/bin/sleep", "60"}, {});
    EXPECT_EQ(child.WaitFor(20ms), std::nullopt);
    child.Terminate();
    // A child ended by a signal is reported as 128 plus the signal number, as a shell reports it.
    EXPECT_EQ(child.WaitFor(30s), 128 + SIGTERM);
}

TEST(ChildProcessTest, ProgramEndsWithTheThreadThatStartedIt)
{
    std::unique_ptr<ChildProcess> child;
    std::thread(
        [&] {
            child =
                std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sleep", "60"}, ChildProcess::Streams{});
        })
        .join();
    // The starting thread has already ended, so the child got SIGTERM and is seen here as 128 +
    // SIGTERM.
    EXPECT_EQ(child->WaitFor(30s), 128 + SIGTERM);
}

TEST(ChildProcessTest, PassedDescriptorStaysOpenInTheChild)
{
    TempDir folder;
    const std::string file = folder.Write("passed", "");
    FILE* passed = std::fopen(file.c_str(), "w");
    ASSERT_NE(passed, nullptr);
    ChildProcess::Streams streams;
    streams.passedDescriptor = fileno(passed);
    // The script writes to the same descriptor number it has in this process, which shows that the
    // descriptor stayed open across the start.
    const std::string script = "echo through >&" + std::to_string(fileno(passed));
    ChildProcess child({"/bin/sh", "-c", script}, streams);
    EXPECT_EQ(child.WaitFor(30s), 0);
    std::fclose(passed);
    EXPECT_EQ(ReadWholeFile(file), "through\n");
}
} // namespace
