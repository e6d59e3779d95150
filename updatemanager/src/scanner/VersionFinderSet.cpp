/*
 * Asks a product's finders in turn and combines their answers, passing each member the same
 * version text so a failed member's text can reach the caller.
 */
#include "updatemanager/src/scanner/VersionFinderSet.h"

#include "basictools/Log.h"
#include "updatemanager/src/records/ProductDescription.h"
#include "updatemanager/src/scanner/ScannerLogCategory.h"

namespace Brivane::UpdateManager
{
VersionFinderSet::~VersionFinderSet()
{
    // Popping from the back destroys the members in reverse order of adding.
    while (!members.empty())
        members.pop_back();
}

void VersionFinderSet::Add(std::unique_ptr<VersionFinder> finder)
{
    members.push_back(std::move(finder));
}

std::size_t VersionFinderSet::Size() const
{
    return members.size();
}

bool VersionFinderSet::FindVersion(std::string& version, bool& found) const
{
    found = false;
    // Preset so a member that found its place but left the version untouched yields "unknown".
    version = UnknownVersion;
    for (const std::unique_ptr<VersionFinder>& member : members)
    {
        bool memberFound = false;
        bool success = member->FindVersion(version, memberFound);
        found = found || memberFound;
        if (success)
            return true;
    }
    if (!found)
        version = NotInstalledVersion;
    Brivane::Log(kScannerLogCategory, LogLevel::Debug, "VersionFinderSet: Didn't find any version number.");
    return false;
}
} // namespace Brivane::UpdateManager
