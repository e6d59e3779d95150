/*
 * Checks that copies of a ProductInfo share one downloader, with a use count of 2, while
 * separately made entries get their own. It also checks that a new entry starts with getResources
 * on, an invalid installer in Error state and empty server data.
 */
#include "updatemanager/src/manager/ProductInfo.h"

#include <gtest/gtest.h>

namespace
{
using namespace Brivane::UpdateManager;

TEST(ProductInfoTest, CopiesShareTheDownloader)
{
    ProductInfo entry;
    ProductInfo copy = entry;
    EXPECT_EQ(copy.downloader, entry.downloader);
    EXPECT_EQ(entry.downloader.use_count(), 2);
}

TEST(ProductInfoTest, NewEntriesHaveTheirOwnDownloaderAndDefaults)
{
    ProductInfo first;
    ProductInfo second;
    EXPECT_NE(first.downloader, second.downloader);
    EXPECT_TRUE(first.description.getResources);
    EXPECT_EQ(first.installer.GetState(), ProductState::Error);
    EXPECT_FALSE(first.installer.IsValid());
    EXPECT_EQ(first.server.size, 0u);
    EXPECT_TRUE(first.server.params.empty());
}
} // namespace
