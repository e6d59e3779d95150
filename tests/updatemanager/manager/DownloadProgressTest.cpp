/*
 * Checks the two progress helpers: DownloadFraction weights the current item's progress by
 * expected sizes across a list, uses a single file's progress alone when the index is -1, and caps
 * the result at 1; StartFraction gives an item's downloaded share of its expected size.
 */
#include "updatemanager/src/manager/DownloadProgress.h"

#include <gtest/gtest.h>

namespace
{
using namespace Brivane::UpdateManager;
using Data = BackgroundDownloader::Data;

Data Item(std::uint64_t expectedSize, std::uint64_t downloadedSize = 0)
{
    return Data("https://h/f", "/tmp/f", "", expectedSize, downloadedSize, "");
}

struct FractionCase
{
    const char* name;
    double progress;
    int currentIndex;
    std::vector<Data> items;
    std::int64_t totalExpected;
    double fraction;
};

TEST(DownloadProgressTest, FractionOfASingleFileOrOfAList)
{
    for (const FractionCase& row : {
             // The second of 100 and 300 bytes at half gives (100 + 0.5 × 300) / 400 = 0.625; with
             // sizes unknown each item counts equally, (1 + 0.5) / 2 = 0.75; an index past the end
             // counts as the last item.
             FractionCase{"Single", 0.25, -1, {}, 0, 0.25},
             FractionCase{"SecondOfTwo", 0.5, 1, {Item(100), Item(300)}, 400, 0.625},
             FractionCase{"FirstOfTwo", 0.5, 0, {Item(100), Item(300)}, 400, 0.125},
             FractionCase{"SizesUnknown", 0.5, 1, {Item(0), Item(0)}, 0, 0.75},
             FractionCase{"IndexPastTheList", 0.5, 5, {Item(100), Item(300)}, 400, 0.625},
             FractionCase{"SingleAboveWhole", 1.5, -1, {}, 0, 1.0},
             FractionCase{"ListAboveWhole", 1.0, 1, {Item(100), Item(300)}, 300, 1.0},
         })
    {
        SCOPED_TRACE(row.name);
        EXPECT_DOUBLE_EQ(DownloadFraction(row.progress, row.currentIndex, row.items, row.totalExpected), row.fraction);
    }
}

TEST(DownloadProgressTest, AnItemStartsWithWhatItHasOnDisk)
{
    EXPECT_DOUBLE_EQ(StartFraction(Item(400, 100)), 0.25);
    // More on disk than expected caps at 1, and an unknown expected size gives 0.
    EXPECT_DOUBLE_EQ(StartFraction(Item(400, 800)), 1.0);
    EXPECT_DOUBLE_EQ(StartFraction(Item(0, 100)), 0.0);
}
} // namespace
