#include "updatemanager/src/manager/DownloadPaths.h"

#include "basictools/Log.h"
#include "basictools/StringTools.h"
#include "platform/DownloadFile.h"
#include "platform/UserPrivateFolder.h"
#include "updatemanager/src/installation/Installer.h"
#include "updatemanager/src/manager/PrintableText.h"
#include "updatemanager/src/network/HttpRequest.h"

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "update_manager";

bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && std::none_of(name.begin(), name.end(), IsControlCharacter);
}

// The path with "-<number>" put before the extension the file-system library sees (from the name's last dot).
std::string Numbered(const std::string& path, unsigned number)
{
    boost::filesystem::path file(path);
    std::string name = file.stem().string() + "-" + std::to_string(number) + file.extension().string();
    return (file.parent_path() / name).string();
}

bool IsInFolderOf(const std::string& path, const std::string& sibling)
{
    return std::filesystem::path(path).parent_path() == std::filesystem::path(sibling).parent_path();
}

// Whether a folder is there; `problem` tells why that could not be found out (a missing object is no problem).
bool IsExistingFolder(const std::filesystem::path& path, std::string& problem)
{
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error && status.type() != std::filesystem::file_type::not_found)
        problem = error.message();
    return std::filesystem::is_directory(status);
}
} // namespace

std::string DownloadPaths::PathOf(const std::string& url) const
{
    std::string name = NameOf(url);
    if (name.empty())
        return {};
    std::string folder = ReadyFolder();
    if (folder.empty())
        return {};
    return (std::filesystem::path(folder) / name).string();
}

std::string DownloadPaths::NameOf(const std::string& url) const
{
    if (url.empty())
        return {};
    std::size_t slash = url.rfind('/');
    std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    if (IsPlainFileName(name))
        return name;
    Log(kCategory, LogLevel::Error, "Refused the download file name of ", Printable(UrlForLog(url)),
        ": empty, \".\", \"..\" or holding a control character");
    return {};
}

std::string DownloadPaths::ReadyFolder() const
{
    std::string problem;
    std::string folder = Platform::EnsureUserPrivateFolder(root, problem);
    if (folder.empty())
        Log(kCategory, LogLevel::Error, "No download folder ", root, ": ", problem);
    return folder;
}

DownloadPaths::Allocation::Allocation(const DownloadPaths& paths, const std::set<std::string>& inUse) : paths(paths)
{
    for (const std::string& path : inUse)
        Keep(path);
}

std::string DownloadPaths::Allocation::Take(const std::string& url, const std::string& current)
{
    std::string name = paths.NameOf(url);
    if (name.empty())
        return name;
    // The folder is examined once for all the paths of the allocation.
    if (!folder)
        folder = paths.ReadyFolder();
    if (folder->empty())
        return {};
    const std::string base = (std::filesystem::path(*folder) / name).string();
    // The name given before stays, unless the download root moved meanwhile or another item took it.
    std::string path = !current.empty() && IsInFolderOf(current, base) && !IsUsed(current) ? current : base;
    // Numbers given for this name are used: the search goes on from the last one.
    unsigned& number = lastNumbers[CaseFolded(base)];
    while (IsUsed(path))
        path = Numbered(base, ++number);
    Keep(path);
    return path;
}

void DownloadPaths::Allocation::Keep(const std::string& path)
{
    if (path.empty())
        return;
    used.insert(CaseFolded(path));
    used.insert(CaseFolded(Installer::GetConfirmFilePath(path)));
}

bool DownloadPaths::Allocation::IsUsed(const std::string& path) const
{
    // A download's confirm file is beside it: neither may be another item's file or confirm file.
    return used.count(CaseFolded(path)) != 0 || used.count(CaseFolded(Installer::GetConfirmFilePath(path))) != 0;
}

bool PrepareDownloadFolder(const std::string& installerPath)
{
    std::filesystem::path folder = std::filesystem::path(installerPath).parent_path();
    if (folder.empty())
        return true;
    std::string problem;
    std::error_code error;
    bool missing = !std::filesystem::exists(folder, error);
    if (error)
        problem = error.message();
    else if (missing && IsExistingFolder(folder.parent_path(), problem))
        Platform::EnsurePrivateFolder(folder.string(), problem); // `problem` tells when it fails
    if (problem.empty())
        return true;
    Log(kCategory, LogLevel::Error, "Can't create download dir '", QuotedPath(folder.string()), "': ", problem);
    return false;
}
} // namespace Brivane::UpdateManager
