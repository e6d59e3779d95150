#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace Brivane::Testing
{
/// Everything below the folder, by relative name: a file with its content, a folder as "name/" with "", a link
/// with "-> " and its target. Links are not followed.
std::map<std::string, std::string> TreeOf(const std::filesystem::path& folder);

/// The permission bits (set-id and sticky bits included) of every regular file below the folder, by relative name.
std::map<std::string, unsigned> FileModesOf(const std::filesystem::path& folder);
} // namespace Brivane::Testing
