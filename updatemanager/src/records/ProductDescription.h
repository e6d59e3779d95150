#pragma once

#include "updatemanager/src/records/ProductKey.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Brivane::UpdateManager
{
/// The installed version of a product that is not on this machine.
inline const std::string NotInstalledVersion = "not_installed";

/// What is known about a product on this machine: made by the scanner or by the caller that registers it.
struct ProductDescription
{
    ProductDescription(const std::string& key, const std::string& type, const std::string& name,
                       const std::string& installedVersion, const std::string& installDestination);
    ProductDescription(const ProductKey& key, const std::string& name, const std::string& installedVersion,
                       const std::string& installDestination);

    /// Chooses the first candidate uninstaller that exists, when the installed version allows one.
    /// Asks the file system on every call; a path it cannot examine counts as absent.
    void FindUninstaller();

    /// The chosen uninstaller path (the first one when the index is out of range); empty without candidates.
    std::string GetSelectedUninstaller() const;

    ProductKey key;
    std::string name;
    std::string installedVersion;
    std::vector<std::string> uninstallerPaths;
    bool uninstallerAvailable = false;
    std::string uninstallerMinVersion;
    std::uint64_t selectedUninstaller = 0;
    std::string installDestination;
    bool getResources = true;
    bool macArmPatchNeeded = false;
    boost::property_tree::ptree properties;
    std::string prefsPath;
};
} // namespace Brivane::UpdateManager
