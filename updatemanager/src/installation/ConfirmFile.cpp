/*
 * Keeps a JSON confirm file beside a downloaded installer, at the path
 * Installer::GetConfirmFilePath gives, recording the file's size, checksum and extension.
 * WriteConfirmFile builds it from the file or from given values and replaces it in one write.
 * CheckConfirmFile and VouchedChecksum read it back through ReadConfirmFile and accept it only
 * when the installer's current size is nonzero and equal to the recorded one. CheckConfirmFile
 * also demands the expected checksum and deletes a confirm file that fails, while VouchedChecksum
 * only reports.
 */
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
    // For example "setup.tar.gz" gives ".gz", and a name without a dot gives an empty string.
    return boost::filesystem::path(path).extension().string();
}

// What a confirm file records; a missing or non-numeric "size" reads 0.
struct Recorded
{
    std::int64_t size = 0;
    std::string checksum;
};

// With `logged`, a confirm file that cannot be read or parsed is logged.
Recorded ReadConfirmFile(const std::string& confirmPath, bool logged)
{
    Recorded recorded;
    std::string text;
    std::string problem;
    // An unreadable file leaves the defaults, size 0 and an empty checksum, which IsOfSize never
    // matches, so callers reject it without a separate error path.
    if (!ReadJsonFileText(confirmPath, text, problem))
    {
        if (logged)
            Log(kCategory, LogLevel::Error, "Error reading confirm file ", confirmPath);
        return recorded;
    }
    try
    {
        boost::property_tree::ptree confirm;
        // If parsing throws, both fields keep their defaults; get with a default string does not
        // throw for a missing checksum.
        ReadJsonText(text, confirm, confirmPath);
        recorded.size = confirm.get_optional<std::int64_t>("size").value_or(0);
        recorded.checksum = confirm.get("checksum", "");
    }
    catch (const boost::property_tree::ptree_error& failure)
    {
        if (logged)
            Log(kCategory, LogLevel::Error, "Error reading confirm file ", confirmPath, "(", ExceptionText(failure),
                ")");
    }
    return recorded;
}

bool IsOfSize(const std::string& path, std::int64_t recordedSize)
{
    std::int64_t size = GetFileSize(path);
    // A zero size never matches, so a recorded 0 from a missing, unreadable or non-numeric "size"
    // cannot vouch even for an empty file.
    return size != 0 && size == recordedSize;
}
} // namespace

bool WriteConfirmFile(Installer& installer, const std::string& checksum, const std::string& extension,
                      const std::string& path)
{
    // Each field falls back to the file itself: the size is always measured, the checksum is the
    // file's MD5 when none is given, and the extension is the path's.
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
        // Serialising into memory first means a ptree error leaves the old confirm file untouched,
        // and error then carries that exception's text instead of ReplaceFileContent's.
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

bool CheckConfirmFile(const std::string& installerPath, const std::string& confirmPath,
                      const std::string& expectedChecksum)
{
    Recorded recorded = ReadConfirmFile(confirmPath, true);
    // A file of the right size may still be another download: only its checksum tells.
    if (IsOfSize(installerPath, recorded.size) && !expectedChecksum.empty() && recorded.checksum == expectedChecksum)
        return true;
    std::error_code error;
    // The error_code overload does not throw, and a confirm file that is already gone is no error.
    std::filesystem::remove(confirmPath, error);
    if (error)
        Log(kCategory, LogLevel::Error, "Failed to remove ", confirmPath, "(", error.message(), ")");
    return false;
}

std::optional<std::string> VouchedChecksum(const std::string& path)
{
    std::error_code error;
    std::string confirmPath = Installer::GetConfirmFilePath(path);
    // A failing existence check sets error and reads as absent, so it also yields nothing.
    if (!std::filesystem::exists(confirmPath, error))
        return std::nullopt;
    Recorded recorded = ReadConfirmFile(confirmPath, false);
    if (!IsOfSize(path, recorded.size) || recorded.checksum.empty())
        return std::nullopt;
    return recorded.checksum;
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
