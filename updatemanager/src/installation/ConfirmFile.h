#pragma once

#include <optional>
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

/// Whether the confirm file vouches for the installer file as the download of `expectedChecksum`: the file's size
/// is not zero and equals its "size", and its "checksum" is `expectedChecksum` (an empty one is never vouched for). A
/// confirm file that does not vouch for it is deleted.
bool CheckConfirmFile(const std::string& installerPath, const std::string& confirmPath,
                      const std::string& expectedChecksum);

/// The checksum of the download that the confirm file beside `path` vouches for (its "size" is the file's), when
/// there is one; the files are left as they are and nothing is logged.
std::optional<std::string> VouchedChecksum(const std::string& path);

/// The installer's real extension: the confirm file's "extension" when it has one, else the path's.
std::string GetInstallerExtension(const std::string& path);
} // namespace Brivane::UpdateManager
