/*
 * Keeps the registered products in a key-ordered map and replaces a caller's alias with its target
 * before lookups.
 */
#include "updatemanager/src/manager/ProductRegistry.h"

#include "basictools/Log.h"

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "update_manager";
} // namespace

void ProductRegistry::Register(const ProductDescription& description)
{
    auto entry = products.find(description.key);
    if (entry == products.end())
        entry = products.emplace(description.key, ProductInfo()).first;
    entry->second.description = description;
}

void ProductRegistry::AddAlias(const ProductKey& alias, const ProductKey& target)
{
    // A later alias for the same key replaces the earlier one; the target is not checked for
    // registration.
    aliases[alias] = target;
}

ProductKey ProductRegistry::Resolve(const ProductKey& key) const
{
    auto alias = aliases.find(key);
    // One lookup only: an alias whose target is itself an alias is not followed further.
    return alias == aliases.end() ? key : alias->second;
}

ProductInfo* ProductRegistry::Find(const ProductKey& key)
{
    return FindRegistered(Resolve(key));
}

ProductInfo* ProductRegistry::FindWhile(const ProductKey& key, const char* doing, int level)
{
    ProductInfo* entry = Find(key);
    if (!entry)
        Log(kCategory, level, "Could not find product info for ", key.key, " while ", doing);
    return entry;
}

ProductInfo* ProductRegistry::FindRegistered(const ProductKey& key)
{
    auto entry = products.find(key);
    return entry == products.end() ? nullptr : &entry->second;
}

ProductInfo& ProductRegistry::Get(const ProductKey& key)
{
    return products.at(Resolve(key));
}

std::vector<ProductInfo*> ProductRegistry::Entries()
{
    std::vector<ProductInfo*> entries;
    // A snapshot: entries registered after this call are not in it, while the pointers stay valid
    // because map nodes never move.
    entries.reserve(products.size());
    for (auto& [key, entry] : products)
        entries.push_back(&entry);
    return entries;
}
} // namespace Brivane::UpdateManager
