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
        std::unique_ptr<Brivane::Platform::FileReader> archive = Brivane::Platform::FileReader::Open(path);
        ASSERT_TRUE(archive);
        std::vector<ZipEntry> entries;
        try
        {
            entries = ZipDirectory(*archive).Entries();
        }
        catch (const ZipRefusal& refusal)
        {
            ADD_FAILURE() << "refused: " << refusal.what();
        }
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].uncompressedSize, kLarge);
        EXPECT_EQ(entries[1].name, "after");
    }
}
} // namespace
