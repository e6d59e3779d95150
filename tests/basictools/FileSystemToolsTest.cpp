/*
 * Checks the file-system helpers, the Resources singleton, CException text and the thread helpers
 * against fixed expectations. Special-folder lookups run with HOME set or removed through
 * ScopedEnvironment. Parent-folder and product-name rules are table-driven, with a scoped trace
 * naming each row. The module path is compared with the kernel's view of the running executable,
 * and thread names and ids are checked on a second thread.
 */
#include "basictools/FileSystemTools.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/Resources.h"
#include "basictools/ThreadTools.h"
#include "platform/Thread.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace
{
using Brivane::Testing::ScopedEnvironment;

TEST(SpecialFolderTest, TableWithHomeSet)
{
    // Entries under the home folder take the HOME value; ids 1 and 2 yield empty text yet still
    // report success.
    ScopedEnvironment home("HOME", "/Users/a");
    const char* expected[] = {"/Library/",           "",          "",  "/Users/a/Desktop/",
                              "/Users/a/Downloads/", "/Users/a/", "/", "/Users/a/Documents/"};
    for (int id = 0; id < 8; ++id)
    {
        SCOPED_TRACE(id);
        // Pre-filled so that a lookup which succeeded but left the text alone would fail the
        // comparison.
        std::string folder = "before";
        EXPECT_TRUE(GetSpecialFolder(id, folder));
        EXPECT_EQ(folder, expected[id]);
    }
}

TEST(SpecialFolderTest, TildeStaysWithoutHome)
{
    // With HOME removed, the tilde stays literal instead of expanding to an empty prefix.
    ScopedEnvironment home("HOME", std::nullopt);
    std::string folder;
    EXPECT_TRUE(GetSpecialFolder(SpecialFolder::Desktop, folder));
    EXPECT_EQ(folder, "~/Desktop/");
}

TEST(SpecialFolderTest, UnknownIdsLeaveTheTextAlone)
{
    // 8 is one past the last id of the table above; negative and large ids must fail too.
    for (int id : {8, -1, 1000})
    {
        SCOPED_TRACE(id);
        std::string folder = "unchanged";
        EXPECT_FALSE(GetSpecialFolder(id, folder));
        EXPECT_EQ(folder, "unchanged");
    }
}

TEST(ParentFolderTest, Cases)
{
    struct Row
    {
        const char* path;
        const char* parent;
    };
    // Trailing separators are dropped before the last component is cut, backslashes count as
    // separators ("a/b\\" gives "a"), and a parent that would be the root or nothing gives empty
    // text.
    for (Row row : {Row{"/Applications/App.app/", "/Applications"}, Row{"/Applications", ""}, Row{"App.app", ""},
                    Row{"", ""}, Row{"/", ""}, Row{"///", ""}, Row{"a/b\\\\", "a"}, Row{"/x/y/z.txt", "/x/y"}})
    {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(GetParentFolder(row.path), row.parent);
    }
}

TEST(ModulePathTest, IsTheRunningProgram)
{
    std::string path = GetModulePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    // Both sides are canonicalised, so symlinks don't affect the match; the next check still
    // rejects a raw "/./" segment.
    EXPECT_EQ(std::filesystem::canonical(path), std::filesystem::canonical("/proc/self/exe"));
    EXPECT_EQ(path.find("/./"), std::string::npos);
}

TEST(ProductNameTest, RenamingRule)
{
    struct Row
    {
        const char* path;
        const char* name;
    };
    // Only the last extension is dropped (lib.tar.gz gives lib.tar), and a final " 3" becomes " 4"
    // while " 35" stays as it is.
    for (Row row :
         {Row{"/Applications/Tone Bench 3", "Tone Bench 4"}, Row{"/x/Tone Bench 3.bin", "Tone Bench 4"},
          Row{"/x/Tone Bench 35", "Tone Bench 35"}, Row{"/x/lib.tar.gz", "lib.tar"}, Row{"updater", "updater"}})
    {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(Brivane::ProductNameFromModulePath(row.path), row.name);
    }
}

TEST(ResourcesTest, KnowsItsFoldersAndReportsTheMissingResourcesFolder)
{
    Brivane::Testing::LogRecorder log("description debug\n");
    // Drops any existing instance so that GetInstance builds afresh and its configuration lines
    // reach this recorder.
    Brivane::Resources::DestroyInstance();

    Brivane::Resources* resources = Brivane::Resources::GetInstance();
    // The expected product name is the executable's file name without its extension.
    std::string productName = std::filesystem::path(GetModulePath()).stem().string();
    EXPECT_EQ(resources->GetProgramDataPath(), "/Library");
    EXPECT_EQ(resources->GetProductName(), productName);
    EXPECT_EQ(resources->GetResourcesFolder(), "");
    Brivane::Resources::DestroyInstance();

    // The order matters: the three configuration notices come before the missing-folder error.
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"[CONF] ProgramData Path : /Library/",
                                        "[CONF] GetDyLibFullPath filename:" + GetModulePath(),
                                        "[CONF] productname:" + productName, "Resources Folder not yet defined"}));
    EXPECT_TRUE(log.Has("description", LogLevel::Error, "Resources Folder not yet defined"));
    EXPECT_TRUE(log.Has("description", LogLevel::Notice, "[CONF] productname:" + productName));
}

TEST(ExceptionTest, TextNamesThePlace)
{
    Brivane::CException error("Bad file", "a/b", 12);
    EXPECT_STREQ(error.what(), "Bad file(a/b:12)");
}

TEST(ThreadToolsTest, NamesTheCallingThreadOnly)
{
    std::string inside;
    std::thread worker(
        [&]
        {
            // The name is cut to 15 characters ("SocketClient-re"), which fits the Linux 16-byte
            // thread-name limit including the terminator.
            SetCurrentThreadName("SocketClient-receive", 20);
            inside = Brivane::Platform::CurrentThreadName();
        });
    worker.join();
    EXPECT_EQ(inside, "SocketClient-re");
    // Naming is per thread, so the main thread must keep its own name.
    EXPECT_NE(Brivane::Platform::CurrentThreadName(), "SocketClient-re");
}

TEST(ThreadToolsTest, ThreadIdsDiffer)
{
    std::uint64_t mine = GetCurrentThreadId();
    std::uint64_t other = 0;
    std::thread worker([&] { other = GetCurrentThreadId(); });
    worker.join();
    EXPECT_NE(mine, other);
    // Repeated calls on the same thread must return the same id.
    EXPECT_EQ(mine, GetCurrentThreadId());
}
} // namespace
