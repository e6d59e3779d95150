/*
 * Builds product descriptions from a key and its texts, and picks which candidate uninstaller to
 * use.
 */
#include "updatemanager/src/records/ProductDescription.h"

#include "updatemanager/src/records/VersionNumber.h"

#include <filesystem>
#include <system_error>

namespace Brivane::UpdateManager
{
ProductDescription::ProductDescription(const std::string& key, const std::string& type, const std::string& name,
                                       const std::string& installedVersion, const std::string& installDestination)
    : ProductDescription(ProductKey(key, type), name, installedVersion, installDestination)
{
}

ProductDescription::ProductDescription(const ProductKey& key, const std::string& name,
                                       const std::string& installedVersion, const std::string& installDestination)
    : key(key), name(name), installedVersion(installedVersion), installDestination(installDestination)
{
}

void ProductDescription::FindUninstaller()
{
    selectedUninstaller = 0;
    uninstallerAvailable = false;
    // Both outcomes are reset first, so a call that returns early leaves no uninstaller from an
    // earlier call.
    if (uninstallerPaths.empty() || installedVersion == NotInstalledVersion)
        return;
    // Unreadable versions convert to 0, so an unreadable installed version blocks the uninstaller
    // and an unreadable minimum blocks nothing. An installed "1.2" against a minimum of "1.3"
    // blocks it.
    if (!uninstallerMinVersion.empty() && VersionToNumber(installedVersion) < VersionToNumber(uninstallerMinVersion))
        return;
    for (std::size_t index = 0; index < uninstallerPaths.size(); ++index)
    {
        std::error_code error;
        // A path whose examination fails sets `error` and counts as absent; the first path that
        // exists wins.
        if (std::filesystem::exists(uninstallerPaths[index], error) && !error)
        {
            uninstallerAvailable = true;
            selectedUninstaller = index;
            return;
        }
    }
}

std::string ProductDescription::GetSelectedUninstaller() const
{
    if (uninstallerPaths.empty())
        return {};
    // An index past the end of the list falls back to the first path.
    return selectedUninstaller < uninstallerPaths.size() ? uninstallerPaths[selectedUninstaller]
                                                         : uninstallerPaths.front();
}
} // namespace Brivane::UpdateManager
