#pragma once

#include <string>

namespace Brivane::UpdateManager
{
/// The ".info" file that a component's own installer leaves to tell which build of the component is
/// installed: "<kind>.info" in the "Install" folder beside the product's preferences, else in the shared
/// "Install" folder under the program-data path. Only read here; line 2 holds the installed hash.
///
/// The location is decided at construction (a location counts as present when anything is there, a folder
/// too; one that cannot be examined counts as absent). Used on the update manager's thread.
class InstalledComponentInfoFile
{
public:
    InstalledComponentInfoFile(const std::string& prefsPath, const std::string& kind);

    /// The location to read: the first present one, else the shared one.
    const std::string& GetPath() const { return path; }

    /// Found in the shared folder and not beside the product: the component is shared between products.
    bool IsShared() const { return shared; }

    /// Line 2 without its carriage returns; "" when the file is missing, is no regular file (a link, a named
    /// pipe: never waited on), is larger than 64 KiB, cannot be read or has a single line.
    std::string ReadInstalledHash() const;

private:
    std::string path;
    bool shared = false;
};
} // namespace Brivane::UpdateManager
