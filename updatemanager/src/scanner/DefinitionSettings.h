#pragma once

#include "updatemanager/src/records/ProductDescription.h"
#include "updatemanager/src/records/ProductKey.h"

#include <boost/property_tree/ptree.hpp>

#include <string>

namespace Brivane::UpdateManager
{
// Reading the settings of one product entry of the scanner definition file. Each setting comes from
// the entry when it has it, else from the fallback (the settings of the entry's macro, or an empty
// tree), else from its default. Names are member names, never paths.

/// The first member of `tree` named `name`, or null.
const boost::property_tree::ptree* FindMember(const boost::property_tree::ptree& tree, const std::string& name);

/// The entry's member of that name, else the fallback's, else null.
const boost::property_tree::ptree* FindInheritedMember(const std::string& name,
                                                       const boost::property_tree::ptree& entry,
                                                       const boost::property_tree::ptree& fallback);

/// The key from "product_id" (a 32-bit integer, else absent) or "sku", and "type" (default "soft").
/// Throws ptree_error "product requires product_id (int) OR sku (string)." unless exactly one results.
ProductKey ReadProductKey(const boost::property_tree::ptree& entry, const boost::property_tree::ptree& fallback);

/// The setting as a boolean (true, false, 1 or 0); a value that does not convert counts as absent.
bool GetInheritedBool(const std::string& name, const boost::property_tree::ptree& entry,
                      const boost::property_tree::ptree& fallback, bool defaultValue);

/// A text setting: its per-variant value when it has one that holds something, else its own text;
/// then the folder macros and the product placeholders of `description` expanded. A missing setting,
/// or one that holds nothing, is the empty text.
std::string GetInheritedString(const std::string& variant, const ProductDescription& description,
                               const std::string& name, const boost::property_tree::ptree& entry,
                               const boost::property_tree::ptree& fallback);

/// The fallback's "properties" with each member of the entry's "properties" put over it; a member's name
/// is a path ('.' between levels) whose missing levels are created. A member whose name is empty or has an
/// empty level ("a.", "a..b") is skipped with a warning.
boost::property_tree::ptree GetMergedProperties(const boost::property_tree::ptree& entry,
                                                const boost::property_tree::ptree& fallback);
} // namespace Brivane::UpdateManager
