#pragma once

#include "updatemanager/src/scanner/VersionFinder.h"

#include <string>

namespace Brivane::UpdateManager
{
/// Finds the bundle version of an application bundle: "CFBundleVersion", else
/// "CFBundleShortVersionString", of the XML property list "Contents/Info.plist" inside the path.
///
/// Any existing path counts as found. A bundle without a readable property list (missing, malformed,
/// oversized or too deeply nested, or not XML) answers false with the version untouched; a property list
/// without a usable bundle version answers false with the empty version text.
class FileVersionFinder : public VersionFinder
{
public:
    /// `path` may hold folder macros; they are expanded here, once.
    explicit FileVersionFinder(const std::string& path);

    bool FindVersion(std::string& version, bool& found) const override;

    const std::string& GetPath() const { return path; }

protected:
    /// Whether `path` exists, of any kind (links followed); a file-system error counts as absent.
    bool IsPresent() const;

    const std::string path;
};
} // namespace Brivane::UpdateManager
