#pragma once

#include "updatemanager/src/records/ProductDescription.h"
#include "updatemanager/src/records/ProductKey.h"
#include "updatemanager/src/scanner/VersionFinderSet.h"

#include <boost/property_tree/ptree.hpp>

#include <map>
#include <string>
#include <vector>

namespace Brivane::UpdateManager
{
/// Finds out which products of a scanner definition file are installed here, and in which version.
///
/// The definition file (JSON) lists products, named settings ("macros") they may inherit, and for each
/// product ordered rules, each of which becomes one finder of the product's VersionFinderSet. A bad
/// definition file is logged and never throws: Load then answers false (see Load for what stays).
///
/// No lock and no thread of its own: use it from one thread (the update manager's). ScanProduct and
/// ScanAll write into the stored descriptions, so calls must not overlap; the reference ScanAll returns
/// stays valid until the next Load.
class Scanner
{
public:
    /// Reads the definition file when `definitionPath` is not empty. `variant` (for example "mac")
    /// selects the platform rules ("rules_" + variant) and the per-variant values of text settings.
    Scanner(const std::string& definitionPath, const std::string& variant);

    /// Replaces everything with the content of the file. False for an empty path; for a missing file,
    /// which keeps what an earlier reading gave; for unreadable or malformed JSON, which leaves the scanner
    /// empty; and for a file whose reading stopped at a fault (an unknown macro, a "regkey" text that is
    /// not UTF-8), which keeps the products read before the fault.
    bool Load(const std::string& definitionPath);

    /// Whether the last reading gave the scanner a finished definition.
    bool IsLoaded() const { return loaded; }

    bool HasProduct(const ProductKey& key) const;

    /// Rescans one product; a product the file does not list comes back "not_installed", unstored.
    ProductDescription ScanProduct(const ProductKey& key);

    /// Rescans every product, in key order.
    const std::vector<ProductDescription>& ScanAll();

    /// The key of the file's "self" entry; both texts empty when there is none.
    const ProductKey& GetSelfKey() const { return selfKey; }

    /// The file's top-level "version" text; empty when absent.
    const std::string& GetDefinitionVersion() const { return definitionVersion; }

private:
    bool ParseDefinitionFile(const std::string& path);
    void Clear();
    void ReadDefinition(const boost::property_tree::ptree& root);
    void ReadProductEntry(const boost::property_tree::ptree& entry);
    void SortProducts();
    static void AddRules(VersionFinderSet& set, const boost::property_tree::ptree* rules,
                         const ProductDescription& description);
    static void AddRule(VersionFinderSet& set, const boost::property_tree::ptree& element,
                        const ProductDescription& description);
    bool Rescan(ProductDescription& description) const;

    // Constant after construction.
    const std::string variant;

    // Sorted by key after every reading; equal keys share one finder set.
    std::vector<ProductDescription> products;
    std::map<ProductKey, VersionFinderSet> finders;
    bool loaded = false;
    ProductKey selfKey;
    std::string definitionVersion;
    std::map<std::string, boost::property_tree::ptree> macros;
};
} // namespace Brivane::UpdateManager
