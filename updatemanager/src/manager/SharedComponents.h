#pragma once

#include "updatemanager/src/manager/ProductInfo.h"

#include <vector>

namespace Brivane::UpdateManager
{
/// Lets each of the `queued` products count every shared component that the entry's install has just installed as
/// installed too, so that none of them downloads or installs it again. A shared component counts only once installed:
/// one whose install failed is still to be installed by each product.
void ShareInstalledComponents(const ProductInfo& entry, const std::vector<ProductInfo*>& queued);
} // namespace Brivane::UpdateManager
