#pragma once

#include <string>

namespace Brivane::UpdateManager
{
/// The first of `base`, `base`-1, `base`-2, ... that names no existing object. A file-system error while
/// testing is thrown (boost::filesystem::filesystem_error).
std::string MakeUniquePath(const std::string& base);

/// Full path of the first regular file directly in `folder` (not in its subfolders), in the order the file
/// system lists them, whose path text after its last "." is `extension` (case-sensitive). Empty when there
/// is none, when the folder does not exist, or, logged, when the folder cannot be read.
std::string FindFileWithExtension(const std::string& folder, const std::string& extension);
} // namespace Brivane::UpdateManager
