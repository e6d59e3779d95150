#pragma once

#include <string>

namespace Brivane::UpdateManager
{
class Installer;

/// Writes the ".confirm" file that vouches for a completely downloaded installer file ("size",
/// "checksum", "extension"). `path` empty means the installer's own path; an empty checksum or extension
/// is computed from the file. The file is replaced in one step (a temporary file renamed over it).
/// False, logged, when it cannot be written.
bool WriteConfirmFile(Installer& installer, const std::string& checksum, const std::string& extension,
                      const std::string& path);

/// Whether the confirm file vouches for the installer file (a non-zero size equal to its "size"); a
/// confirm file that does not is deleted.
bool CheckConfirmFile(const std::string& installerPath, const std::string& confirmPath);

/// The installer's real extension: the confirm file's "extension" when it has one, else the path's.
std::string GetInstallerExtension(const std::string& path);
} // namespace Brivane::UpdateManager
