/*
 * Equality and ordering of product keys, both over key and then type, so keys equal under == are
 * never ordered apart by <.
 */
#include "updatemanager/src/records/ProductKey.h"

#include <tuple>

namespace Brivane::UpdateManager
{
ProductKey::ProductKey(std::string key, std::string type) : key(std::move(key)), type(std::move(type)) {}

bool operator==(const ProductKey& left, const ProductKey& right)
{
    return left.key == right.key && left.type == right.type;
}

bool operator!=(const ProductKey& left, const ProductKey& right)
{
    return !(left == right);
}

bool operator<(const ProductKey& left, const ProductKey& right)
{
    // std::tie compares the keys first and the types only on a tie.
    return std::tie(left.key, left.type) < std::tie(right.key, right.type);
}
} // namespace Brivane::UpdateManager
