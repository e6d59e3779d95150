#pragma once

#include <string>

/// The numbered special folders of GetSpecialFolder.
namespace SpecialFolder
{
enum : int
{
    Data = 0,
    ProgramFiles86 = 1,
    ProgramFiles64 = 2,
    Desktop = 3,
    Downloads = 4,
    User = 5,
    Root = 6,
    Documents = 7,
};
}

/// Full path of the module (executable or library) that holds this code; empty when it cannot be found
/// (then "dladdr failed" goes to standard error). Never throws.
std::string GetModulePath();

/// The folder part of a path: trailing separators removed, then the text before the last "/".
std::string GetParentFolder(const std::string& path);

/// The text of special folder `id` (0-7) with a leading "~" replaced by HOME when HOME is set.
/// False, with `out` unchanged, for any other id.
bool GetSpecialFolder(int id, std::string& out);
