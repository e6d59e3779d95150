/*
 * Expands product placeholders in a rule or setting text through ReplaceBracketedNames, looking
 * each bracketed name up in the description.
 */
#include "updatemanager/src/scanner/PathPlaceholders.h"

#include "updatemanager/src/scanner/BracketedNames.h"

namespace Brivane::UpdateManager
{
std::string ExpandPathPlaceholders(const std::string& text, const ProductDescription& description)
{
    return ReplaceBracketedNames(text,
                                 [&description](const std::string& name, std::string& replacement)
                                 {
                                     // Fixed names are checked before properties, so a property
                                     // called "name" or "type" is never used: with name "Foo",
                                     // "<name>/<type>" becomes "Foo/" followed by the key type.
                                     if (name == "name")
                                         replacement = description.name;
                                     else if (name == "sku" || name == "product_id")
                                         replacement = description.key.key;
                                     else if (name == "type")
                                         replacement = description.key.type;
                                     else if (description.properties.count(name) == 1)
                                         replacement = description.properties.find(name)->second.data();
                                     else
                                         return false;
                                     return true;
                                 });
}
} // namespace Brivane::UpdateManager
