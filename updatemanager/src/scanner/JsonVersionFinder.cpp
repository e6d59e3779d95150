/*
 * Reads a version from a JSON file, reusing FileVersionFinder's macro-expanded path and its
 * presence check.
 */
#include "updatemanager/src/scanner/JsonVersionFinder.h"

#include "basictools/Exception.h"
#include "basictools/JsonFile.h"
#include "basictools/Log.h"
#include "updatemanager/src/scanner/ScannerLogCategory.h"

#include <boost/property_tree/ptree.hpp>

namespace Brivane::UpdateManager
{
JsonVersionFinder::JsonVersionFinder(const std::string& path) : FileVersionFinder(path) {}

bool JsonVersionFinder::FindVersion(std::string& version, bool& found) const
{
    found = IsPresent();
    if (!found)
        return false;
    try
    {
        boost::property_tree::ptree tree;
        ReadJsonFile(path, tree);
        // get_child throws ptree_bad_path, a ptree_error, when "version" is missing, so that case
        // is logged like bad syntax; an object member gives its empty data.
        version = tree.get_child("version").data();
    }
    catch (const boost::property_tree::ptree_error& error)
    {
        Brivane::Log(kScannerLogCategory, LogLevel::Warning, "Bad json syntax in file '", path,
                     "': ", ExceptionText(error));
        return false;
    }
    // `version` was already overwritten, so an empty text reaches the caller along with false.
    if (version.empty())
        return false;
    Brivane::Log(kScannerLogCategory, LogLevel::Debug, "JsonVersion: Found version ", version, " for item ", path);
    return true;
}
} // namespace Brivane::UpdateManager
