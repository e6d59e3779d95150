/*
 * Table-driven tests for EnsureUserPrivateFolder, which picks or creates a folder owned by the
 * effective user with mode 0700. It uses the base path when that is missing or already the user's
 * private folder, uses base plus "-" plus the user id when the base belongs to another user, and
 * refuses with a problem text otherwise. Each FolderCase prepares the paths, names the expected
 * outcome and gives part of the expected problem text. Cases that give entries to another user
 * need root and are skipped without it. Separate tests cover EnsureUserLockFolder, which always
 * uses base plus "-locks-" plus the user id.
 */
#include "platform/UserPrivateFolder.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Brivane::Platform::EnsureUserPrivateFolder;
using Brivane::Testing::TempDir;
namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

struct FolderCase
{
    const char* name;
    bool needsRoot; // to give something to another user
    // base is passed by non-const reference so a case can change the path under test, as
    // MissingParent does.
    std::function<void(std::string& base, const std::string& beside, const TempDir& dir)> prepare;
    enum
    {
        Base,
        Beside,
        Refused
    } chosen;
    const char* problem; // part of the problem text when refused
};

// Lets googletest print a case by its name instead of its bytes.
void PrintTo(const FolderCase& row, std::ostream* out)
{
    *out << row.name;
}

void GiveAway(const std::string& path)
{
    // lchown hands over the entry itself, so for a link the link and not its target gets the other
    // owner.
    ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path;
}

uid_t OwnerOf(const std::string& path)
{
    struct stat status;
    // -1 cast to uid_t marks a path that does not exist; the test then skips the owner comparison.
    return ::lstat(path.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

class UserPrivateFolderTest : public testing::TestWithParam<FolderCase>
{
protected:
    void SetUp() override { fs::permissions(dir.Path(), fs::perms::owner_all); }

    TempDir dir;
    // dir is declared before base and beside, so these initializers can use it.
    std::string base = dir.File("Brivane");
    // For example, with effective user id 1000 this is ".../Brivane-1000".
    std::string beside = base + "-" + std::to_string(::geteuid());
};

TEST_P(UserPrivateFolderTest, ChoosesTheUsersOwnFolder)
{
    const FolderCase& row = GetParam();
    if (row.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    // Runs before the owner of base is recorded, so the record shows what the case put there.
    row.prepare(base, beside, dir);
    const uid_t baseOwner = OwnerOf(base);

    std::string problem;
    const std::string chosen = EnsureUserPrivateFolder(base, problem);
    if (row.chosen == FolderCase::Refused)
    {
        EXPECT_EQ(chosen, "");
        EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
    }
    else
    {
        ASSERT_EQ(chosen, row.chosen == FolderCase::Base ? base : beside) << problem;
        // symlink_status makes a link to a folder fail this check; the chosen path must be a real
        // folder.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(chosen)));
        EXPECT_EQ(OwnerOf(chosen), ::geteuid());
        EXPECT_EQ(fs::symlink_status(chosen).permissions() & fs::perms::mask, fs::perms::owner_all);
    }
    if (baseOwner != static_cast<uid_t>(-1))
    {
        // Whatever the case put at base keeps its owner, so nothing was taken over or reassigned.
        EXPECT_EQ(OwnerOf(base), baseOwner) << "what was there is left as it was";
    }
}

const FolderCase kFolderCases[] = {
    {"Missing", false, [](std::string&, const std::string&, const TempDir&) {}, FolderCase::Base, ""},
    {"OwnPrivateFolder", false,
     [](std::string& base, const std::string&, const TempDir&) { ASSERT_EQ(::mkdir(base.c_str(), 0700), 0); },
     FolderCase::Base, ""},
    {"OwnFolderOthersCanWrite", false,
     [](std::string& base, const std::string&, const TempDir&)
     {
         fs::create_directory(base);
         // fs::perms::all gives mode 0777, which appears in the expected problem text.
         fs::permissions(base, fs::perms::all);
     },
     FolderCase::Refused, "Brivane can be written by others (mode 0777)"},
    {"OwnLink", false,
     [](std::string& base, const std::string&, const TempDir& dir) { fs::create_directory_symlink(dir.Path(), base); },
     FolderCase::Refused, "Brivane is a link, not a folder"},
    {"OwnDanglingLink", false,
     [](std::string& base, const std::string&, const TempDir& dir) { fs::create_symlink(dir.File("gone"), base); },
     FolderCase::Refused, "Brivane is a link, not a folder"},
    {"OwnPipe", false,
     [](std::string& base, const std::string&, const TempDir&) { ASSERT_EQ(::mkfifo(base.c_str(), 0600), 0); },
     FolderCase::Refused, "Brivane is a pipe, not a folder"},
    {"MissingParent", false, [](std::string& base, const std::string&, const TempDir&) { base += "/deeper/still"; },
     FolderCase::Refused, "cannot create"},
    {"AnotherUsersFolder", true,
     [](std::string& base, const std::string&, const TempDir&)
     {
         ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
         GiveAway(base);
     },
     FolderCase::Beside, ""},
    {"AnotherUsersOpenFolder", true,
     [](std::string& base, const std::string&, const TempDir&)
     {
         ASSERT_EQ(::mkdir(base.c_str(), 0777), 0);
         // chmod sets 01777 after mkdir, whose mode the umask may have cut.
         ASSERT_EQ(::chmod(base.c_str(), 01777), 0);
         GiveAway(base);
     },
     FolderCase::Beside, ""},
    {"AnotherUsersLink", true,
     [](std::string& base, const std::string&, const TempDir& dir)
     {
         fs::create_directory_symlink(dir.Path(), base);
         GiveAway(base);
     },
     FolderCase::Beside, ""},
    {"AnotherUsersFileAndOwnFolderBeside", true,
     [](std::string& base, const std::string& beside, const TempDir&)
     {
         // Creates an empty plain file at base and closes it at once.
         ASSERT_EQ(::close(::open(base.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
         GiveAway(base);
         ASSERT_EQ(::mkdir(beside.c_str(), 0700), 0);
     },
     FolderCase::Beside, ""},
    {"AnotherUsersFolderAndAnotherUsersBeside", true,
     [](std::string& base, const std::string& beside, const TempDir&)
     {
         ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
         GiveAway(base);
         ASSERT_EQ(::mkdir(beside.c_str(), 0700), 0);
         GiveAway(beside);
     },
     FolderCase::Refused, "-0 belongs to another user (user id 65534)"},
    // Put there by someone else before the user's first run: a link to a private folder of the user's.
    {"AnotherUsersFolderAndALinkBeside", true,
     [](std::string& base, const std::string& beside, const TempDir& dir)
     {
         ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
         GiveAway(base);
         const std::string target = dir.File("private");
         ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
         fs::create_directory_symlink(target, beside);
         GiveAway(beside);
     },
     FolderCase::Refused, "-0 is a link, not a folder"},
    {"AnotherUsersFolderAndAnOpenFolderBeside", true,
     [](std::string& base, const std::string& beside, const TempDir&)
     {
         ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
         GiveAway(base);
         fs::create_directory(beside);
         fs::permissions(beside, fs::perms::all);
     },
     FolderCase::Refused, "can be written by others"},
};

// Each instance is named after its case, for example
// Cases/UserPrivateFolderTest.ChoosesTheUsersOwnFolder/OwnLink.
INSTANTIATE_TEST_SUITE_P(Cases, UserPrivateFolderTest, testing::ValuesIn(kFolderCases),
                         [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// The locks stay in one place whoever owns the download root, or whether it is there at all.
TEST(UserLockFolderTest, IsBesideTheBaseWhoeverOwnsIt)
{
    TempDir dir;
    fs::permissions(dir.Path(), fs::perms::owner_all);
    const std::string base = dir.File("Brivane");
    const std::string locks = base + "-locks-" + std::to_string(::geteuid());
    std::string problem;
    EXPECT_EQ(Brivane::Platform::EnsureUserLockFolder(base, problem), locks) << problem;
    // The lock folder is made without creating the base.
    EXPECT_FALSE(fs::exists(base));
    EXPECT_EQ(fs::symlink_status(locks).permissions() & fs::perms::mask, fs::perms::owner_all);

    ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
    // Giving base away needs root; either way the lock folder must be the same path.
    if (::geteuid() == 0)
        GiveAway(base);
    EXPECT_EQ(Brivane::Platform::EnsureUserLockFolder(base, problem), locks) << problem;
}

TEST(UserLockFolderTest, RefusesWhatIsNotAPrivateFolder)
{
    TempDir dir;
    fs::permissions(dir.Path(), fs::perms::owner_all);
    const std::string base = dir.File("Brivane");
    const std::string locks = base + "-locks-" + std::to_string(::geteuid());
    // A pipe at the lock folder's path must be refused, with exactly the text checked below.
    ASSERT_EQ(::mkfifo(locks.c_str(), 0600), 0);
    std::string problem;
    EXPECT_EQ(Brivane::Platform::EnsureUserLockFolder(base, problem), "");
    EXPECT_EQ(problem, locks + " is a pipe, not a folder");
}
} // namespace
