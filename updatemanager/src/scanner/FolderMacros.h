#pragma once

#include <string>

namespace Brivane::UpdateManager
{
/// Replaces the folder macros of a path text by their special folders: "<pf86>" and "<pf64>" (the
/// program-files folders, empty here), "<data>" ("/Library/") and "<user>" (the home folder, from HOME,
/// with its trailing "/"). Other bracketed names stay as they are.
std::string ExpandFolderMacros(std::string text);
} // namespace Brivane::UpdateManager
