#pragma once

#include <string>

namespace Brivane::UpdateManager
{
/// One component of a component-based install, as the installer tracks it.
struct InstallerComponent
{
    std::string downloadUrl;
    std::string checksum;
    std::string localPath;
    int state = 0; // a ProductState: 0, 1 or 2 as computed; later 8 (downloaded), 11 (installed), 16
    std::string installedHash;
    std::string hash; // "unused" and "force" have a meaning of their own
    bool sharedComponent = false;
    std::string kind;
    std::string name;
    std::string version;
};
} // namespace Brivane::UpdateManager
