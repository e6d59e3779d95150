#include "updater/RunLocks.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
using Brivane::Testing::TempDir;
using Brivane::Updater::RunLocks;
using Outcome = RunLocks::Outcome;
namespace fs = std::filesystem;

class RunLocksTest : public testing::Test
{
protected:
    void SetUp() override { fs::permissions(dir.Path(), fs::perms::owner_all); }

    TempDir dir;
    std::string problem;
};

TEST_F(RunLocksTest, OneRunPerProduct)
{
    RunLocks first(dir.Path().string());
    RunLocks second(dir.Path().string());
    ASSERT_EQ(first.TakeProduct("acme", problem), Outcome::Taken) << problem;
    EXPECT_EQ(second.TakeProduct("acme", problem), Outcome::HeldElsewhere);
    EXPECT_EQ(second.TakeProduct("bravo", problem), Outcome::Taken) << problem;
    EXPECT_TRUE(fs::is_regular_file(dir.File("acme.product.lock")));
}

// Two products whose downloads have the same name, in whichever folder and whatever the case of its letters.
TEST_F(RunLocksTest, DownloadsOfTheSameNameShareALock)
{
    RunLocks acme(dir.Path().string());
    RunLocks bravo(dir.Path().string());
    ASSERT_EQ(acme.TakeDownloads({"/tmp/Brivane/Setup.zip", ""}, problem), Outcome::Taken) << problem;
    EXPECT_EQ(bravo.TakeDownloads({"/tmp/Brivane-1000/setup.ZIP"}, problem), Outcome::HeldElsewhere);
    EXPECT_EQ(problem, "/tmp/Brivane-1000/setup.ZIP");
    EXPECT_EQ(bravo.TakeDownloads({"/tmp/Brivane/Other.zip"}, problem), Outcome::Taken) << problem;
    EXPECT_TRUE(fs::is_regular_file(dir.File("setup.zip.download.lock")));
}

// A run that finds one of its files held keeps none of them, so that the run holding that file can take the others.
TEST_F(RunLocksTest, AllTheDownloadsOrNone)
{
    RunLocks waiting(dir.Path().string());
    RunLocks holding(dir.Path().string());
    ASSERT_EQ(holding.TakeDownloads({"/d/b.zip"}, problem), Outcome::Taken) << problem;
    EXPECT_EQ(waiting.TakeDownloads({"/d/a.zip", "/d/b.zip", "/d/c.zip"}, problem), Outcome::HeldElsewhere);

    RunLocks other(dir.Path().string());
    EXPECT_EQ(other.TakeDownloads({"/d/a.zip", "/d/c.zip"}, problem), Outcome::Taken) << problem;
}

// A SKU or a download name too long for a lock file of its own name still gets a lock, and one of its own.
TEST_F(RunLocksTest, NamesTooLongForALockFileOfTheirOwnNameStillHaveOne)
{
    const std::string sku(300, 'k');
    const std::string download = "/tmp/Brivane/" + std::string(245, 'D');
    const auto other = [](std::string name) { return name.back() = 'x', name; };
    RunLocks first(dir.Path().string());
    ASSERT_EQ(first.TakeProduct(sku, problem), Outcome::Taken) << problem;
    ASSERT_EQ(first.TakeDownloads({download}, problem), Outcome::Taken) << problem;

    RunLocks second(dir.Path().string());
    EXPECT_EQ(second.TakeProduct(sku, problem), Outcome::HeldElsewhere);
    EXPECT_EQ(second.TakeDownloads({"/tmp/Brivane-1000/" + std::string(245, 'd')}, problem), Outcome::HeldElsewhere);
    EXPECT_EQ(second.TakeProduct(other(sku), problem), Outcome::Taken) << problem;
    EXPECT_EQ(second.TakeDownloads({other(download)}, problem), Outcome::Taken) << problem;
}

TEST_F(RunLocksTest, AFolderThatOthersCanWriteIsRefused)
{
    fs::permissions(dir.Path(), fs::perms::all);
    RunLocks locks(dir.Path().string());
    EXPECT_EQ(locks.TakeProduct("acme", problem), Outcome::Failed);
    EXPECT_NE(problem.find("can be written by others"), std::string::npos) << problem;
    EXPECT_EQ(locks.TakeDownloads({"/d/a.zip"}, problem), Outcome::Failed);
}
} // namespace
