#pragma once

#include <optional>
#include <string>

namespace Brivane::Platform
{
/// Stand-in for the running program's application bundle: its resources are the folder "Resources"
/// beside the executable, unless a test has set another folder. Any thread.
std::string MainBundleResourcesFolder();

/// "" restores the default.
void SetMainBundleResourcesFolderForTesting(const std::string& folder);

/// The path of the resource `name` (no type, no subfolder) among the main bundle's resources; nothing when
/// no such file or folder is there.
std::optional<std::string> FindMainBundleResource(const std::string& name);
} // namespace Brivane::Platform
