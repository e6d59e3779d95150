#include "updatemanager/src/manager/ProductInfo.h"

namespace Brivane::UpdateManager
{
// Every default-constructed entry starts with an empty description and its own downloader.
ProductInfo::ProductInfo() : description(ProductKey(), "", "", ""), downloader(std::make_shared<BackgroundDownloader>())
{
}
} // namespace Brivane::UpdateManager
