/*
 * Locates the info file of an installed component of a given kind, first in an Install folder
 * beside the prefs file's folder, then in an Install folder under the shared program-data folder,
 * and reads the text on its second line. The constructor fixes the path once, and each read opens
 * the file anew.
 */
#include "updatemanager/src/manager/InstalledComponentInfoFile.h"

#include "basictools/Log.h"
#include "basictools/Resources.h"
#include "platform/RegularFile.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "update_manager";
// The most the read is allowed to take, 64 KiB.
constexpr std::size_t kMaxReadSize = 64 * 1024;

bool IsPresent(const std::filesystem::path& location)
{
    std::error_code error;
    // A location whose existence cannot be checked counts as absent.
    return std::filesystem::exists(location, error) && !error;
}
} // namespace

InstalledComponentInfoFile::InstalledComponentInfoFile(const std::string& prefsPath, const std::string& kind)
{
    const std::string fileName = kind + ".info";
    // Example: prefs path "/a/b/prefs.xml" and kind "x" give "/a/b/Install/x.info".
    std::filesystem::path besideProduct = std::filesystem::path(prefsPath).parent_path() / "Install" / fileName;
    if (IsPresent(besideProduct))
    {
        path = besideProduct.string();
        return;
    }
    std::filesystem::path sharedFolder =
        ::Brivane::Resources::GetInstance()->GetProgramDataPath() + "/" + "Brivane" + "/" + "Shared";
    std::filesystem::path inSharedFolder = sharedFolder / "Install" / fileName;
    // When neither file is there, the path still names the shared location and `shared` is false.
    path = inSharedFolder.string();
    shared = IsPresent(inSharedFolder);
}

std::string InstalledComponentInfoFile::ReadInstalledHash() const
{
    std::string text;
    std::string problem;
    // A pipe or a device would block the reading or never end it; a link may lead anywhere.
    Platform::FileRead read = Platform::ReadRegularFile(path, kMaxReadSize, text, problem);
    // A file that cannot be opened gives "" without a log line; every other failed read is logged
    // and gives "" too.
    if (read == Platform::FileRead::NotRegular)
        Log(kCategory, LogLevel::Warning, "Installed-component info file is not a regular file: ", path);
    else if (read != Platform::FileRead::Complete && read != Platform::FileRead::CannotOpen)
        Log(kCategory, LogLevel::Warning, "Installed-component info file not read: ", problem);
    if (read != Platform::FileRead::Complete)
        return {};

    std::istringstream lines(text);
    std::string line;
    // The first line is skipped, so a file of fewer than two lines gives "".
    if (!std::getline(lines, line) || !std::getline(lines, line))
        return {};
    // Carriage returns are dropped, so "v1\r\nabc\r\n" gives "abc", as "v1\nabc\n" does.
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    return line;
}
} // namespace Brivane::UpdateManager
