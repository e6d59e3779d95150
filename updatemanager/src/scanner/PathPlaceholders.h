#pragma once

#include "updatemanager/src/records/ProductDescription.h"

#include <string>

namespace Brivane::UpdateManager
{
/// Replaces the product placeholders of a text by the description's values: "<name>", "<sku>" and
/// "<product_id>" (both the key text), "<type>", and "<member>" for a member of `properties` that is
/// the only direct one of that name. Anything else in brackets, folder macros included, stays.
std::string ExpandPathPlaceholders(const std::string& text, const ProductDescription& description);
} // namespace Brivane::UpdateManager
