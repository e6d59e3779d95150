#pragma once

#include "updatemanager/src/manager/ProductInfo.h"
#include "updatemanager/src/network/BackgroundDownloader.h"

#include <string>
#include <vector>

namespace Brivane::UpdateManager
{
/// What a launch of the product downloads: in a component install every component neither installed nor downloaded
/// yet (the bytes
/// already on disk spread over them in their order); else the component named `componentName`, else the one of
/// kind `componentKind`; else the product's installer. Each item carries the checksum and size the server
/// announced for its link (the installer's as its record keeps them). Empty, with a log line, when there is nothing to
/// download, the component asked for is unknown, or an item has no link or no file.
std::vector<BackgroundDownloader::Data> DownloadItems(const ProductInfo& entry, bool componentInstall,
                                                      const std::string& componentKind,
                                                      const std::string& componentName);
} // namespace Brivane::UpdateManager
