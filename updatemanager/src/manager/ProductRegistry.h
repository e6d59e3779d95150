#pragma once

#include "updatemanager/src/manager/ProductInfo.h"
#include "updatemanager/src/records/ProductDescription.h"
#include "updatemanager/src/records/ProductKey.h"

#include <map>
#include <vector>

namespace Brivane::UpdateManager
{
/// The update manager's products, keyed by ProductKey, and the aliases that stand for some of them.
///
/// Entries are never removed and keep their addresses (the map is node-based), so a pointer or reference to one
/// stays valid for the registry's lifetime, also while others are added. Lookups by a caller's key replace an alias
/// by its target first; registration takes keys as they are. Used on the manager's thread only.
class ProductRegistry
{
public:
    using ProductMap = std::map<ProductKey, ProductInfo>;

    /// Registers the description, or replaces the registered one (the entry keeps its server information,
    /// install record and downloader).
    void Register(const ProductDescription& description);

    /// Makes `alias` stand for `target` in every lookup by a caller's key.
    void AddAlias(const ProductKey& alias, const ProductKey& target);

    /// The key that `key` stands for: its alias target, or itself.
    ProductKey Resolve(const ProductKey& key) const;

    /// The entry of the key after alias resolution, or null.
    ProductInfo* Find(const ProductKey& key);

    /// The same; when there is none, logs "Could not find product info for <key> while <doing>" at `level`.
    ProductInfo* FindWhile(const ProductKey& key, const char* doing, int level);

    /// The entry registered under exactly this key (no alias resolution), or null.
    ProductInfo* FindRegistered(const ProductKey& key);

    /// The entry of the key after alias resolution; throws std::out_of_range when it is not registered.
    ProductInfo& Get(const ProductKey& key);

    const ProductMap& Products() const { return products; }

    /// The entries as they are now, in key order: what a caller walks while listeners may register products.
    std::vector<ProductInfo*> Entries();

private:
    ProductMap products;
    std::map<ProductKey, ProductKey> aliases;
};
} // namespace Brivane::UpdateManager
