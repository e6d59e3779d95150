#pragma once

#include "updatemanager/src/manager/ProductInfo.h"

#include <string>

namespace Brivane::UpdateManager
{
/// Writes the confirm files of the product's completed download: beside its single file (`file`; "" for the
/// installer's own path), or, in a component install, beside each pending component the list brought, which then
/// counts as downloaded ("installer available"). Reads the downloader's results, so only after it reported Complete.
/// False when a confirm file could not be written (logged): that download is not complete.
bool ConfirmCompletedDownload(ProductInfo& entry, const std::string& file);
} // namespace Brivane::UpdateManager
