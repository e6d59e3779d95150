/*
 * Reads the version of an application bundle from its Info.plist, after first checking that the
 * bundle path exists at all.
 */
#include "updatemanager/src/scanner/FileVersionFinder.h"

#include "basictools/Log.h"
#include "basictools/xml_tools/PlistFile.h"
#include "updatemanager/src/scanner/FolderMacros.h"
#include "updatemanager/src/scanner/ScannerLogCategory.h"

#include <boost/filesystem.hpp>

namespace Brivane::UpdateManager
{
FileVersionFinder::FileVersionFinder(const std::string& path) : path(ExpandFolderMacros(path)) {}

bool FileVersionFinder::IsPresent() const
{
    try
    {
        // status follows links, so a link to nothing counts as absent; any filesystem_error it
        // throws answers false instead of leaving this method.
        return boost::filesystem::exists(boost::filesystem::status(path));
    }
    catch (const boost::filesystem::filesystem_error&)
    {
        return false;
    }
}

bool FileVersionFinder::FindVersion(std::string& version, bool& found) const
{
    // `found` is set before any reading, so an existing bundle without a usable plist still
    // reports found.
    found = IsPresent();
    if (!found)
        return false;
    PlistFile plist((boost::filesystem::path(path) / "Contents" / "Info.plist").string());
    if (!plist.HasDictionary())
        return false;
    version = GetBundleVersion(plist);
    if (version.empty())
        return false;
    Brivane::Log(kScannerLogCategory, LogLevel::Debug, "FileVersion: Found version ", version, " for item ", path);
    return true;
}
} // namespace Brivane::UpdateManager
