#pragma once

#include "updatemanager/src/scanner/VersionFinder.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Brivane::UpdateManager
{
/// The version of a product whose place exists but from which no finder could read a version.
inline const std::string UnknownVersion = "unknown";

/// The finders of one product, asked in the order they were added until one finds a version.
///
/// Owns its members and destroys them with itself, the last added first. Filled by the scanner while it
/// reads its definition file and not changed afterwards. Movable, not copyable.
class VersionFinderSet : public VersionFinder
{
public:
    VersionFinderSet() = default;
    VersionFinderSet(VersionFinderSet&&) = default;
    VersionFinderSet& operator=(VersionFinderSet&&) = default;
    ~VersionFinderSet() override;

    void Add(std::unique_ptr<VersionFinder> finder);
    std::size_t Size() const;

    /// The first member's success wins. Without one, `version` is "not_installed" when no member found
    /// its place, else "unknown" (or the empty text that a member which found its place wrote).
    bool FindVersion(std::string& version, bool& found) const override;

private:
    std::vector<std::unique_ptr<VersionFinder>> members;
};
} // namespace Brivane::UpdateManager
