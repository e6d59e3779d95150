/*
 * Reads a product's settings from a definition entry, with a fallback tree supplying any member
 * the entry lacks. FindMember looks up direct children only. The getters build on it to prefer the
 * entry's member over the fallback's, to expand strings and to merge property trees.
 */
#include "updatemanager/src/scanner/DefinitionSettings.h"

#include "basictools/Log.h"
#include "updatemanager/src/scanner/FolderMacros.h"
#include "updatemanager/src/scanner/PathPlaceholders.h"
#include "updatemanager/src/scanner/ScannerLogCategory.h"

#include <boost/optional.hpp>

namespace Brivane::UpdateManager
{
namespace
{
using boost::property_tree::ptree;

// The entry's value when it converts to T, else the fallback's when it converts.
template <typename T>
boost::optional<T> GetInheritedValue(const std::string& name, const ptree& entry, const ptree& fallback)
{
    // A member that exists but does not convert to T is passed over, so the fallback's value can
    // still apply.
    for (const ptree* tree : {&entry, &fallback})
    {
        const ptree* member = FindMember(*tree, name);
        boost::optional<T> value = member ? member->get_value_optional<T>() : boost::none;
        if (value)
            return value;
    }
    return boost::none;
}

bool HoldsSomething(const ptree& node)
{
    return !node.data().empty() || !node.empty();
}

// Whether a member name can serve as a path of properties: not empty, and no level of it empty ("a.",
// "a..b" and ".a" have one).
bool IsPropertyPath(const std::string& name)
{
    return !name.empty() && name.front() != '.' && name.back() != '.' && name.find("..") == std::string::npos;
}
} // namespace

const ptree* FindMember(const ptree& tree, const std::string& name)
{
    auto member = tree.find(name);
    // This matches a direct child by its whole name; dots are not read as a path here.
    return member == tree.not_found() ? nullptr : &member->second;
}

const ptree* FindInheritedMember(const std::string& name, const ptree& entry, const ptree& fallback)
{
    const ptree* member = FindMember(entry, name);
    // A member present in the entry hides the fallback's, even when the entry's member is empty.
    return member ? member : FindMember(fallback, name);
}

ProductKey ReadProductKey(const ptree& entry, const ptree& fallback)
{
    boost::optional<int> productId = GetInheritedValue<int>("product_id", entry, fallback);
    const ptree* sku = FindInheritedMember("sku", entry, fallback);
    // Exactly one of a readable product_id and an sku must be found across both trees. A
    // product_id that does not read as an int counts as missing.
    if (productId.has_value() == (sku != nullptr))
        throw boost::property_tree::ptree_error("product requires product_id (int) OR sku (string).");
    const ptree* type = FindInheritedMember("type", entry, fallback);
    // A product_id of 42 becomes the key "42"; a missing type means "soft".
    return ProductKey(productId ? std::to_string(*productId) : sku->data(), type ? type->data() : "soft");
}

bool GetInheritedBool(const std::string& name, const ptree& entry, const ptree& fallback, bool defaultValue)
{
    return GetInheritedValue<bool>(name, entry, fallback).value_or(defaultValue);
}

std::string GetInheritedString(const std::string& variant, const ProductDescription& description,
                               const std::string& name, const ptree& entry, const ptree& fallback)
{
    const ptree* node = FindInheritedMember(name, entry, fallback);
    // An empty node found in the entry yields "" without the fallback being consulted.
    if (!node || !HoldsSomething(*node))
        return {};
    const ptree* variantValue = FindMember(*node, variant);
    // A `variant` child that holds something supplies the text instead of the node's own value.
    // Folder macros are expanded before path placeholders.
    const std::string& text = variantValue && HoldsSomething(*variantValue) ? variantValue->data() : node->data();
    return ExpandPathPlaceholders(ExpandFolderMacros(text), description);
}

ptree GetMergedProperties(const ptree& entry, const ptree& fallback)
{
    const ptree* inherited = FindMember(fallback, "properties");
    ptree properties = inherited ? *inherited : ptree();
    if (const ptree* own = FindMember(entry, "properties"))
    {
        for (const auto& [name, value] : *own)
        {
            // Entry names are dotted paths: "a.b" replaces the child b of a in the fallback's
            // copy, whole subtree included, and creates a when it is missing.
            if (IsPropertyPath(name))
                properties.put_child(ptree::path_type(name, '.'), value);
            else
                Brivane::Log(kScannerLogCategory, LogLevel::Warning, "Property '", name,
                             "' skipped: its name is no path of properties");
        }
    }
    return properties;
}
} // namespace Brivane::UpdateManager
