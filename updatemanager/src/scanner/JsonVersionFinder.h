#pragma once

#include "updatemanager/src/scanner/FileVersionFinder.h"

namespace Brivane::UpdateManager
{
/// Finds the text of the top-level "version" member of a JSON file.
///
/// Any existing path counts as found. A file that cannot be opened or parsed (also one too large or too
/// deeply nested), or has no "version", is logged as a warning and answers false with the version
/// untouched; a "version" without text (an object) answers false with the empty version text.
class JsonVersionFinder : public FileVersionFinder
{
public:
    /// `path` may hold folder macros; they are expanded here, once.
    explicit JsonVersionFinder(const std::string& path);

    bool FindVersion(std::string& version, bool& found) const override;
};
} // namespace Brivane::UpdateManager
