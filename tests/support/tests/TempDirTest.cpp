#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>

namespace
{
using Brivane::Testing::ReadWholeFile;
using Brivane::Testing::RemoveTree;
using Brivane::Testing::TempDir;
namespace fs = std::filesystem;

// The soft limit of open files, lowered for one scope.
class LowerFileLimit
{
public:
    explicit LowerFileLimit(rlim_t files)
    {
        ::getrlimit(RLIMIT_NOFILE, &original);
        rlimit lowered = original;
        lowered.rlim_cur = std::min(files, original.rlim_cur);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~LowerFileLimit() { ::setrlimit(RLIMIT_NOFILE, &original); }
    LowerFileLimit(const LowerFileLimit&) = delete;
    LowerFileLimit& operator=(const LowerFileLimit&) = delete;

private:
    rlimit original{};
};

// Extractions leave trees deeper than a process may hold folders open; a link in the tree goes, not what it leads to.
TEST(TempDirTest, RemoveTreeRemovesTreesDeeperThanTheLimitOfOpenFiles)
{
    TempDir dir;
    std::string kept = dir.Write("outside/kept", "kept");
    fs::path deep = dir.Path() / "tree";
    for (int depth = 0; depth < 300; ++depth)
        deep /= "d";
    fs::create_directories(deep);
    dir.Write((deep / "file").string(), "file");
    fs::create_directory_symlink(dir.File("outside"), deep / "link");
    {
        LowerFileLimit limit(64);
        RemoveTree(dir.File("tree"));
    }
    EXPECT_FALSE(fs::exists(dir.File("tree")));
    EXPECT_EQ(ReadWholeFile(kept), "kept");
}
} // namespace
