#include "updatemanager/src/installation/ConfirmFile.h"

#include "basictools/Exception.h"
#include "basictools/JsonFile.h"
#include "basictools/Log.h"
#include "platform/AtomicFile.h"
#include "updatemanager/src/installation/Installer.h"
#include "updatemanager/src/network/FileDigest.h"

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <filesystem>
#include <sstream>
#include <system_error>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "update_manager";

// The file-system library's extension, for which a name that begins with a dot (".dmg") is all extension.
std::string PathExtension(const std::string& path)
{
    return boost::filesystem::path(path).extension().string();
}
} // namespace

bool WriteConfirmFile(Installer& installer, const std::string& checksum, const std::string& extension,
                      const std::string& path)
{
    std::string file = path.empty() ? installer.GetInstallerPath() : path;
    boost::property_tree::ptree confirm;
    confirm.put("size", GetFileSize(file));
    confirm.put("checksum", checksum.empty() ? GetFileMd5(file) : checksum);
    confirm.put("extension", extension.empty() ? PathExtension(file) : extension);
    std::string confirmPath = Installer::GetConfirmFilePath(file);
    std::ostringstream content;
    std::string error;
    try
    {
        boost::property_tree::write_json(content, confirm, true);
    }
    catch (const boost::property_tree::ptree_error& failure)
    {
        error = ExceptionText(failure);
    }
    if (error.empty() && Platform::ReplaceFileContent(confirmPath, content.str(), error))
        return true;
    Log(kCategory, LogLevel::Error, "Failed to write confirm file ", confirmPath, "(", error, ")");
    return false;
}

bool CheckConfirmFile(const std::string& installerPath, const std::string& confirmPath)
{
    std::int64_t installerSize = GetFileSize(installerPath);
    std::int64_t recordedSize = 0;
    std::string text;
    std::string problem;
    if (!ReadJsonFileText(confirmPath, text, problem))
    {
        Log(kCategory, LogLevel::Error, "Error reading confirm file ", confirmPath);
    }
    else
    {
        try
        {
            boost::property_tree::ptree confirm;
            ReadJsonText(text, confirm, confirmPath);
            recordedSize = confirm.get_optional<std::int64_t>("size").value_or(0);
        }
        catch (const boost::property_tree::ptree_error& failure)
        {
            Log(kCategory, LogLevel::Error, "Error reading confirm file ", confirmPath, "(", ExceptionText(failure),
                ")");
        }
    }
    if (installerSize != 0 && installerSize == recordedSize)
        return true;
    std::error_code error;
    std::filesystem::remove(confirmPath, error);
    if (error)
        Log(kCategory, LogLevel::Error, "Failed to remove ", confirmPath, "(", error.message(), ")");
    return false;
}

std::string GetInstallerExtension(const std::string& path)
{
    try
    {
        boost::property_tree::ptree confirm;
        ReadJsonFile(Installer::GetConfirmFilePath(path), confirm);
        std::string extension = confirm.get("extension", "");
        if (!extension.empty())
            return extension;
    }
    catch (const boost::property_tree::ptree_error&)
    {
    }
    return PathExtension(path);
}
} // namespace Brivane::UpdateManager
