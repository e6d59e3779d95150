#pragma once

#include <string>

namespace Brivane::UpdateManager
{
/// Identifies a product in every registry and queue: its SKU (or decimal product id) and its type
/// ("soft", "firmware" or "manual"). Ordered by key, then type.
struct ProductKey
{
    ProductKey() = default;
    ProductKey(std::string key, std::string type);

    std::string key;
    std::string type;
};

bool operator==(const ProductKey& left, const ProductKey& right);
bool operator!=(const ProductKey& left, const ProductKey& right);
bool operator<(const ProductKey& left, const ProductKey& right);
} // namespace Brivane::UpdateManager
