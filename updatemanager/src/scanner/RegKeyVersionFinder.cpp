/*
 * Keeps a registry rule's texts, with the key path split into parent and leaf, without ever
 * reading a version.
 */
#include "updatemanager/src/scanner/RegKeyVersionFinder.h"

namespace Brivane::UpdateManager
{
RegKeyVersionFinder::RegKeyVersionFinder(const std::wstring& keyPath, const std::wstring& valueName,
                                         const std::wstring& thirdText)
    : keyParent(keyPath), keyLeaf(keyPath), valueName(valueName), thirdText(thirdText)
{
    // Cut at the last separator: "A/B\C" gives parent "A/B" and leaf "C"; a trailing separator
    // leaves the leaf empty.
    std::size_t separator = keyPath.find_last_of(L"/\\");
    if (separator != std::wstring::npos)
    {
        keyParent = keyPath.substr(0, separator);
        keyLeaf = keyPath.substr(separator + 1);
    }
}

bool RegKeyVersionFinder::FindVersion(std::string& /*version*/, bool& found) const
{
    found = false;
    return false;
}
} // namespace Brivane::UpdateManager
