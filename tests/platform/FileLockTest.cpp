/*
 * Tests for FileLock::TryTake, which opens or creates a lock file and tries to take its lock
 * without waiting. TryTake reports Taken, HeldElsewhere or Failed, sets the lock pointer only on
 * Taken, and explains failures in the problem string. The flock program from util-linux, run as a
 * separate process, shows the lock as other processes see it. The tests also check that a program
 * started while the lock is held keeps no copy of it, and that a link, a folder or a folder others
 * can write is refused.
 */
#include "platform/FileLock.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/PollUntil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
using Brivane::Platform::FileLock;
using Brivane::Testing::ChildProcess;
using Brivane::Testing::PollUntil;
using Brivane::Testing::ReadWholeFile;
using Brivane::Testing::TempDir;
namespace fs = std::filesystem;
using Outcome = FileLock::Outcome;

// Upper bound for each helper program and for polling, so a hung program cannot stall the test
// forever.
constexpr auto kProgramLimit = std::chrono::seconds(60);

class FileLockTest : public testing::Test
{
protected:
    void SetUp() override { fs::permissions(dir.Path(), fs::perms::owner_all); }

    Outcome Take(std::unique_ptr<FileLock>& lock)
    {
        // problem is cleared first so each assertion sees only what this call wrote.
        problem.clear();
        return FileLock::TryTake(path, lock, problem);
    }

    /// The exit status of util-linux's flock asking for the file's lock without waiting: 0 when it got it, 1 when
    /// it was held.
    int StatusOfFlockProgram()
    {
        // flock exits with 1 on conflict because of --conflict-exit-code; otherwise it runs
        // /bin/true and exits with 0.
        ChildProcess flock({"/usr/bin/flock", "--nonblock", "--conflict-exit-code", "1", path, "/bin/true"}, {});
        // If the program does not finish within the limit, WaitFor gives no value and -1 is
        // returned, which fails both expectations.
        return flock.WaitFor(kProgramLimit).value_or(-1);
    }

    TempDir dir;
    // dir is declared before path, so it is built first and File can be used in this initializer.
    std::string path = dir.File("Tone.zip.lock");
    std::string problem;
};

TEST_F(FileLockTest, HeldUntilReleasedAndTheFileStays)
{
    std::unique_ptr<FileLock> first;
    ASSERT_EQ(Take(first), Outcome::Taken) << problem;
    ASSERT_TRUE(first);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);

    std::unique_ptr<FileLock> second;
    // A second lock in the same process counts as held elsewhere, leaves the pointer empty and is
    // not a problem.
    EXPECT_EQ(Take(second), Outcome::HeldElsewhere);
    EXPECT_FALSE(second);
    EXPECT_EQ(problem, "");

    first.reset();
    // Releasing the lock keeps the lock file.
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(Take(second), Outcome::Taken) << problem;
}

TEST_F(FileLockTest, AnotherProcessFindsItHeld)
{
    std::unique_ptr<FileLock> lock;
    ASSERT_EQ(Take(lock), Outcome::Taken) << problem;
    EXPECT_EQ(StatusOfFlockProgram(), 1);
    lock.reset();
    EXPECT_EQ(StatusOfFlockProgram(), 0);
}

TEST_F(FileLockTest, ProgramsStartedMeanwhileDoNotKeepIt)
{
    std::unique_ptr<FileLock> lock;
    ASSERT_EQ(Take(lock), Outcome::Taken) << problem;
    // The child is started while the lock is held, so it inherits the descriptor until its exec.
    ChildProcess startedWhileHeld({"/bin/sleep", "120"}, {});
    // Until its exec the child shares the test's descriptors.
    const fs::path program = "/proc/" + std::to_string(startedWhileHeld.Id()) + "/exe";
    std::error_code error;
    // The test waits until /proc/<id>/exe names sleep, so the exec has happened and close-on-exec
    // has acted before the lock is released.
    PollUntil([&] { return fs::read_symlink(program, error).filename() == "sleep"; }, kProgramLimit);
    ASSERT_EQ(fs::read_symlink(program, error).filename(), "sleep");
    lock.reset();
    // flock can take the lock even though sleep is still running, so the child kept no copy of the
    // descriptor.
    EXPECT_EQ(StatusOfFlockProgram(), 0) << "the program started meanwhile holds no copy of the lock";
}

TEST_F(FileLockTest, RefusesALinkAFolderAndAFolderOthersCanWrite)
{
    const std::string target = dir.Write("target", "keep");
    fs::create_symlink(target, path);
    std::unique_ptr<FileLock> lock;
    EXPECT_EQ(Take(lock), Outcome::Failed);
    EXPECT_NE(problem.find("cannot open " + path), std::string::npos) << problem;
    // The link's target is unchanged, so nothing was opened or truncated through the link.
    EXPECT_EQ(ReadWholeFile(target), "keep");

    fs::remove(path);
    fs::create_directory(path);
    EXPECT_EQ(Take(lock), Outcome::Failed);
    EXPECT_NE(problem.find(path), std::string::npos) << problem;

    fs::remove(path);
    // Only the folder's permissions change here; the lock path itself has been removed.
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::others_write);
    EXPECT_EQ(Take(lock), Outcome::Failed);
    EXPECT_NE(problem.find("can be written by others"), std::string::npos) << problem;
    EXPECT_FALSE(fs::exists(path)) << "nothing is created in a folder that others can write";
    EXPECT_FALSE(lock);
}
} // namespace
