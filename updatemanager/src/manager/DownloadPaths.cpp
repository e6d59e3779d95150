#include "updatemanager/src/manager/DownloadPaths.h"

#include "basictools/Log.h"
#include "basictools/StringTools.h"
#include "platform/DownloadFile.h"
#include "platform/UserPrivateFolder.h"
#include "updatemanager/src/installation/ConfirmFile.h"
#include "updatemanager/src/installation/Installer.h"
#include "updatemanager/src/manager/PrintableText.h"
#include "updatemanager/src/network/UriText.h"

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "update_manager";
// The longest name a folder takes, in bytes; a download's name leaves room for its confirm file's.
constexpr std::size_t kLongestName = 255;
constexpr std::size_t kLongestDownloadName = kLongestName - sizeof(Installer::kConfirmFileSuffix) + 1;

bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && std::none_of(name.begin(), name.end(), IsControlCharacter);
}

bool IsLongerThanADownloadName(const std::string& path)
{
    return std::filesystem::path(path).filename().string().size() > kLongestDownloadName;
}

// The text's first `size` bytes at most, never cut inside a UTF-8 character.
std::string CutAtCharacter(const std::string& text, std::size_t size)
{
    if (size >= text.size())
        return text;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80)
        --size;
    return text.substr(0, size);
}

// The path with "-<number>" put before the extension the file-system library sees (from the name's last dot). Where
// the name would leave no room for its confirm file's, the part before the extension is cut short, and the
// extension is left out when even that is not enough.
std::string Numbered(const std::string& path, unsigned number)
{
    boost::filesystem::path file(path);
    std::string stem = file.stem().string();
    std::string extension = file.extension().string();
    std::string suffix = "-" + std::to_string(number);
    if (suffix.size() + extension.size() > kLongestDownloadName)
        extension.clear();
    stem = CutAtCharacter(stem, kLongestDownloadName - suffix.size() - extension.size());
    return (file.parent_path() / (stem + suffix + extension)).string();
}

bool IsInFolderOf(const std::string& path, const std::string& sibling)
{
    return std::filesystem::path(path).parent_path() == std::filesystem::path(sibling).parent_path();
}

// Whether any object is at the path, a link too; one that cannot be examined counts as absent.
bool IsPresent(const std::string& path)
{
    std::error_code error;
    std::filesystem::file_type type = std::filesystem::symlink_status(path, error).type();
    return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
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

std::string DownloadPaths::Allocation::Take(const std::string& url, const std::string& checksum,
                                            const std::string& current)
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
    std::string path =
        !current.empty() && IsInFolderOf(current, base) && !IsUsed(current) ? current : Claim(base, checksum);
    Keep(path);
    return path;
}

std::string DownloadPaths::Allocation::Claim(const std::string& base, const std::string& checksum)
{
    // Numbers given for this name are used: the search goes on from the last one, and ends where nothing lies.
    unsigned& last = lastNumbers[CaseFolded(base)];
    std::optional<unsigned> free;
    for (unsigned number = last;; ++number)
    {
        std::string path = number == 0 ? base : Numbered(base, number);
        if (IsUsed(path) || IsLongerThanADownloadName(path))
            continue;
        std::optional<std::string> vouched = VouchedChecksum(path);
        if (vouched && !checksum.empty() && *vouched == checksum)
        {
            free = number;
            break;
        }
        if (!vouched && !free)
            free = number;
        if (!IsPresent(path) && !IsPresent(Installer::GetConfirmFilePath(path)))
            break;
    }
    last = *free;
    return last == 0 ? base : Numbered(base, last);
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
