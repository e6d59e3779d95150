#pragma once

#include <string>

namespace Brivane::UpdateManager
{
/// Answers one question about one place on disk: is something installed there, and in which version?
///
/// Finders never change after construction and touch only the file system; each call writes only into
/// the texts and flag its caller passes. Owned by a VersionFinderSet.
class VersionFinder
{
public:
    virtual ~VersionFinder() = default;

    /// Sets `found` to whether the finder's file or place is present; true only with a non-empty
    /// `version`. On false, `version` may still have been overwritten (see each kind).
    virtual bool FindVersion(std::string& version, bool& found) const = 0;
};
} // namespace Brivane::UpdateManager
