#include "updatemanager/src/installation/zip/ZipDirectory.h"

#include "platform/FileReader.h"
#include "tests/support/TempDir.h"
#include "tests/updatemanager/installation/ZipBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;

// The entries of the archive at `path`; none, with a failure, when it is refused.
std::vector<ZipEntry> EntriesOf(const std::string& path)
{
    std::unique_ptr<Brivane::Platform::FileReader> archive = Brivane::Platform::FileReader::Open(path);
    if (!archive)
    {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    try
    {
        return ZipDirectory(*archive).Entries();
    }
    catch (const ZipRefusal& refusal)
    {
        ADD_FAILURE() << "refused: " << refusal.what();
    }
    return {};
}

// Writers that learn an entry's sizes only after its data give sizes of 4 GiB or more in 8 bytes each in the data
// descriptor, without a ZIP64 field in the local header.
TEST(ZipDirectoryTest, DescriptorSizesOfEightBytesAfterAPlainLocalHeaderAreRead)
{
    constexpr std::uint64_t kLarge = std::uint64_t{5} << 30;
    for (bool signature : {true, false})
    {
        SCOPED_TRACE(signature ? "with the descriptor's signature" : "without it");
        TempDir dir;
        std::string path = dir.File("large.zip");
        ZipBuilder()
            .File("large", "abc")
            .Deflated()
            .DeclaredSize(kLarge)
            .WithDataDescriptor(signature)
            .WithoutLocalZip64()
            .File("after", "x")
            .Write(path);
        std::vector<ZipEntry> entries = EntriesOf(path);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].uncompressedSize, kLarge);
        EXPECT_EQ(entries[1].name, "after");
    }
}

// Bytes after the end record are not part of the archive, and an end record signature among them that fits nothing
// is not its end record.
TEST(ZipDirectoryTest, TheEndRecordIsTheLastOneThatFitsNearTheEnd)
{
    std::string strayEnd = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    struct Row
    {
        const char* name;
        std::string after;
    };
    for (const Row& row : {Row{"nothing", ""}, Row{"padding to a block", std::string(10240 - 200, '\0')},
                           Row{"a stray end record", strayEnd + std::string(100, '\0')},
                           Row{"a stray end record at the very end", std::string(30, 'x') + strayEnd}})
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        std::string path = dir.File("padded.zip");
        ZipBuilder().File("a", "first").Deflated().File("b", "second").AfterEnd(row.after).Write(path);
        std::vector<ZipEntry> entries = EntriesOf(path);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1].name, "b");
    }
}

TEST(ZipDirectoryTest, WithoutAnEndRecordThatFitsTheArchiveIsRefused)
{
    std::string strayEnd = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    struct Row
    {
        const char* name;
        std::string bytes;
        std::string reason;
    };
    std::string archive = ZipBuilder().File("a", "first").Bytes();
    for (const Row& row :
         {Row{"no end record", std::string(5000, 'x'), "it has no directory end record"},
          Row{"one that fits nothing", std::string(5000, 'x') + strayEnd,
              "its directory does not end where its end records begin"},
          Row{"one too far before the end", archive + std::string(70 * 1024, '\0'), "it has no directory end record"}})
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        std::string path = dir.Write("bad.zip", row.bytes);
        std::unique_ptr<Brivane::Platform::FileReader> reader = Brivane::Platform::FileReader::Open(path);
        ASSERT_TRUE(reader);
        try
        {
            ZipDirectory directory(*reader);
            ADD_FAILURE() << "read";
        }
        catch (const ZipRefusal& refusal)
        {
            EXPECT_EQ(std::string(refusal.what()), row.reason);
        }
    }
}
} // namespace
