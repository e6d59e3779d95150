/*
 * Checks that LoadRootFolder refuses a root it cannot serve by throwing std::invalid_argument. The
 * cases are a fault file it cannot parse, a fault file with no served file beside it, and a root
 * path that is missing or names a plain file. A fault file is reported by its path relative to the
 * root.
 */
#include "tests/server/RootFolder.h"

#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace
{
using Brivane::Testing::LoadRootFolder;
using Brivane::Testing::TempDir;
using Brivane::Testing::TestServer;

TEST(RootFolderTest, RefusesAFolderItCannotServe)
{
    const struct
    {
        std::string fileName;
        std::string content;
        std::string reason;
    } cases[] = {
        {"files/a.bin.fault", R"({"kind":"Explode"})", "files/a.bin.fault: unknown fault kind \"Explode\""},
        {"files/gone.bin.fault", R"({"kind":"Endless"})", "files/gone.bin.fault: there is no file gone.bin beside it"},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.fileName);
        // Each row gets a fresh folder and server with files/a.bin in place, so only the row's own
        // fault file can make the load fail.
        TempDir root;
        root.Write("files/a.bin", "abc");
        root.Write(row.fileName, row.content);
        TestServer server;
        EXPECT_THAT([&] { LoadRootFolder(server, root.Path().string()); },
                    testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr(row.reason)));
    }
}

TEST(RootFolderTest, RefusesARootThatIsNoFolder)
{
    TempDir dir;
    TestServer server;
    EXPECT_THROW(LoadRootFolder(server, dir.File("missing")), std::invalid_argument);
    // The path returned by Write names an existing regular file, which is refused as a root just
    // like a missing path.
    EXPECT_THROW(LoadRootFolder(server, dir.Write("file", "x")), std::invalid_argument);
}
} // namespace
