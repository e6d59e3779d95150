/*
 * Checks that ReadEntryData calls its stop callback between the pieces it hands on, and not only
 * once the whole entry has been read.
 */
#include "updatemanager/src/installation/zip/ZipEntryData.h"

#include "platform/FileReader.h"
#include "tests/support/TempDir.h"
#include "tests/updatemanager/installation/ZipBuilder.h"
#include "updatemanager/src/installation/InstallStop.h"
#include "updatemanager/src/installation/zip/ZipDirectory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;

// A large entry does not hold up a stop of the install thread until its end.
TEST(ZipEntryDataTest, AStopEndsAnEntryBetweenPieces)
{
    TempDir dir;
    std::string path = dir.File("large.zip");
    // 4 MiB that deflate well, so the data is read in many pieces.
    ZipBuilder().File("large", CompressibleBytes(4 << 20)).Deflated().Write(path);
    std::unique_ptr<Brivane::Platform::FileReader> archive = Brivane::Platform::FileReader::Open(path);
    ASSERT_TRUE(archive);
    ZipDirectory directory(*archive);
    InstallStop stop;
    InstallStop::Binding obeyed(stop);
    std::size_t received = 0;
    EXPECT_THROW(ReadEntryData(
                     *archive, directory.Entries().front(),
                     [&](const char*, std::size_t size)
                     {
                         received += size;
                         // A stop is requested after every piece, so reading must end at the next
                         // check of the callback.
                         stop.Request();
                     },
                     InstallStop::IsRequested),
                 ExtractionStopped);
    EXPECT_GT(received, 0u);
    // At most 64 KiB arrive before the stop is obeyed, a small part of the 4 MiB entry.
    EXPECT_LE(received, std::size_t{64 * 1024});
}
} // namespace
