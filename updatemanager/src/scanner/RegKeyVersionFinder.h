#pragma once

#include "updatemanager/src/scanner/VersionFinder.h"

#include <string>

namespace Brivane::UpdateManager
{
/// Stands for a version kept in a registry value. This platform has no registry, so it never finds
/// anything; it only keeps the rule's texts.
class RegKeyVersionFinder : public VersionFinder
{
public:
    /// The key path is cut at its last "/" or "\"; without either, parent and leaf both hold all of it.
    RegKeyVersionFinder(const std::wstring& keyPath, const std::wstring& valueName, const std::wstring& thirdText);

    /// Always false with `found` false; the version is untouched.
    bool FindVersion(std::string& version, bool& found) const override;

    const std::wstring& GetKeyParent() const { return keyParent; }
    const std::wstring& GetKeyLeaf() const { return keyLeaf; }
    const std::wstring& GetValueName() const { return valueName; }
    const std::wstring& GetThirdText() const { return thirdText; }

private:
    std::wstring keyParent;
    std::wstring keyLeaf;
    std::wstring valueName;
    std::wstring thirdText;
};
} // namespace Brivane::UpdateManager
