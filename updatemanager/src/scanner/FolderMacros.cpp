/*
 * Maps each folder macro name to its special folder, for ReplaceBracketedNames to put in place of
 * the bracketed name.
 */
#include "updatemanager/src/scanner/FolderMacros.h"

#include "basictools/FileSystemTools.h"
#include "updatemanager/src/scanner/BracketedNames.h"

namespace Brivane::UpdateManager
{
namespace
{
bool FolderOfMacro(const std::string& name, std::string& folder)
{
    if (name == "pf86")
        return GetSpecialFolder(SpecialFolder::ProgramFiles86, folder);
    if (name == "pf64")
    {
        if (GetSpecialFolder(SpecialFolder::ProgramFiles64, folder))
            return true;
        // Without a 64-bit program-files folder, "Program Files" is appended to the root folder's
        // text.
        if (!GetSpecialFolder(SpecialFolder::Root, folder))
            return false;
        folder += "Program Files";
        return true;
    }
    if (name == "data")
        return GetSpecialFolder(SpecialFolder::Data, folder);
    if (name == "user")
        return GetSpecialFolder(SpecialFolder::User, folder);
    // False keeps the bracketed name as written, as for any unknown name.
    return false;
}
} // namespace

std::string ExpandFolderMacros(std::string text)
{
    return ReplaceBracketedNames(std::move(text), FolderOfMacro);
}
} // namespace Brivane::UpdateManager
