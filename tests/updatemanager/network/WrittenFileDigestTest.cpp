#include "updatemanager/src/network/WrittenFileDigest.h"

#include "platform/DownloadFile.h"
#include "tests/server/ServerSetup.h"
#include "tests/support/TempDir.h"
#include "updatemanager/src/network/FileDigest.h"

#include <gtest/gtest.h>

namespace
{
using namespace Brivane::UpdateManager;
using Brivane::Platform::DownloadFile;
using Brivane::Testing::PatternBytes;
using Brivane::Testing::TempDir;

constexpr std::size_t kMiB = 1024 * 1024;

// A file written as the downloader writes it, with its digest computed meanwhile.
class WrittenFileDigestTest : public testing::Test
{
protected:
    // Opens the file as it is, with its bytes before `kept` final, to write from there on.
    void Open(std::uint64_t kept)
    {
        std::string error;
        file = DownloadFile::Open(path, error);
        ASSERT_TRUE(file) << error;
        digest = std::make_unique<WrittenFileDigest>(file->OpenReader());
        digest->WrittenUpTo(kept);
        file->ObserveWrites([this](std::uint64_t offset, const char* bytes, std::size_t size)
                            { digest->Written(offset, bytes, size); });
        ASSERT_TRUE(file->Seek(kept));
    }

    // Starts the file again from byte 0, as after a whole-file answer to a range request.
    void StartAgain()
    {
        digest->Restart();
        ASSERT_TRUE(file->Truncate(0));
        ASSERT_TRUE(file->Seek(0));
    }

    void Write(const std::string& bytes)
    {
        ASSERT_TRUE(file->Stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size())));
    }

    TempDir dir;
    const std::string path = dir.File("download.bin");
    // Declared before the file, which may still write into it when it closes.
    std::unique_ptr<WrittenFileDigest> digest;
    std::unique_ptr<DownloadFile> file;
};

TEST_F(WrittenFileDigestTest, IsTheDigestOfTheBytesOnDisk)
{
    struct Row
    {
        const char* name;
        std::string before; // on disk before the writer starts
        std::uint64_t kept; // final bytes of it
        bool startAgain;
        std::string written;
    };
    const Row rows[] = {
        {"written whole", "", 0, false, PatternBytes(3 * kMiB + 123)},
        {"written after kept bytes", std::string(2 * kMiB, 'k'), 2 * kMiB - 32768, false, PatternBytes(kMiB + 5)},
        {"old bytes past what was written", std::string(3 * kMiB, 'y'), 0, false, PatternBytes(kMiB)},
        {"started again from byte 0", std::string(8 * kMiB, 'k'), 8 * kMiB, true, PatternBytes(kMiB + 7)},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        dir.Write("download.bin", row.before);
        Open(row.kept);
        if (row.startAgain)
            StartAgain();
        Write(row.written);
        ASSERT_TRUE(file->Close());
        std::optional<WrittenFileDigest::Result> result = digest->Finish();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->md5, GetFileMd5(path));
        EXPECT_EQ(result->size, static_cast<std::uint64_t>(GetFileSize(path)));
        file.reset();
        digest.reset();
    }
}
} // namespace
