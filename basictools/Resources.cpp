/*
 * Gathers the program-data folder and the running module's product name once, when the singleton
 * is first built, and logs each result under the "description" category; afterwards both are read
 * back by reference. The resources folder stays empty until a setter defines it.
 */
#include "basictools/Resources.h"

#include "basictools/FileSystemTools.h"
#include "basictools/Log.h"

namespace Brivane
{
namespace
{
constexpr char kCategory[] = "description";
}

std::string ProductNameFromModulePath(const std::string& modulePath)
{
    std::size_t slash = modulePath.rfind('/');
    std::string fileName = slash == std::string::npos ? modulePath : modulePath.substr(slash + 1);
    // Without a dot, rfind gives npos and the whole file name stays; "/a/Plug.v.bin" gives
    // "Plug.v".
    std::string name = fileName.substr(0, fileName.rfind('.'));
    return name == "Tone Bench 3" ? "Tone Bench 4" : name;
}

Resources::Resources()
{
    CLog* log = CLog::GetInstance();
    if (GetSpecialFolder(SpecialFolder::Data, programDataPath))
        log->LogMessage(kCategory, sizeof kCategory - 1, LogLevel::Info, "[CONF] ProgramData Path : ", programDataPath);
    else
        log->LogMessage(kCategory, sizeof kCategory - 1, LogLevel::Error,
                        "[CONF] ProgramData not found - Path : ", programDataPath);
    // Strips trailing slashes and backslashes, so "/Library//" becomes "/Library"; a path made
    // only of separators, or an empty one, becomes empty.
    std::size_t end = programDataPath.find_last_not_of("/\\");
    programDataPath.erase(end == std::string::npos ? 0 : end + 1);

    std::string modulePath = GetModulePath();
    log->LogMessage(kCategory, sizeof kCategory - 1, LogLevel::Notice, "[CONF] GetDyLibFullPath filename:", modulePath);
    if (modulePath.empty())
    {
        log->LogMessage(kCategory, sizeof kCategory - 1, LogLevel::Notice,
                        "[CONF] DyLibFullPath not found - Path : ", modulePath);
        // Without a module path the product name stays empty.
        return;
    }
    productName = ProductNameFromModulePath(modulePath);
    log->LogMessage(kCategory, sizeof kCategory - 1, LogLevel::Notice, "[CONF] productname:", productName);
}

const std::string& Resources::GetProgramDataPath() const
{
    return programDataPath;
}

const std::string& Resources::GetProductName() const
{
    return productName;
}

void Resources::SetResourcesFolder(const std::string& folder)
{
    resourcesFolder = folder;
}

void Resources::SetProgramDataPathForTesting(const std::string& path)
{
    programDataPath = path;
}

std::string Resources::GetResourcesFolder() const
{
    // Logs the error but still returns the empty folder, so callers must handle "".
    if (resourcesFolder.empty())
        CLog::GetInstance()->LogMessage(kCategory, sizeof kCategory - 1, LogLevel::Error,
                                        "Resources Folder not yet defined");
    return resourcesFolder;
}
} // namespace Brivane
