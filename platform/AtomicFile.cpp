#include "platform/AtomicFile.h"

#include "platform/ExclusiveTempFile.h"
#include "platform/Paths.h"

#include <system_error>

namespace Brivane::Platform
{
bool ReplaceFileContent(const std::string& path, const std::string& content, std::string& error)
{
    std::string folder = FolderOf(path);
    std::string name = path.substr(path.rfind('/') + 1);
    // A dot and the unique part's six characters replace the name's last seven, so that a name the folder
    // takes is never refused as too long for its temporary file.
    std::string prefix = "." + name.substr(0, name.size() > 7 ? name.size() - 7 : 0);
    try
    {
        ExclusiveTempFile temporary(folder, prefix);
        temporary.Write(content);
        temporary.Close();
        temporary.RenameTo(path);
        return true;
    }
    catch (const std::system_error& failure)
    {
        error = failure.what();
        return false;
    }
}
} // namespace Brivane::Platform
