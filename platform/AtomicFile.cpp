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
    try
    {
        ExclusiveTempFile temporary(folder, "." + name + ".");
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
