#include "updatemanager/src/installation/UnzipInstaller.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/StringTools.h"
#include "platform/Paths.h"
#include "updatemanager/src/installation/Installer.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Zip/Decompress.h>
#include <Poco/Zip/ZipArchive.h>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <fstream>
#include <set>
#include <sys/stat.h>

namespace Brivane::UpdateManager
{
namespace
{
namespace fs = boost::filesystem;
constexpr char kCategory[] = "install";

// Offset of the external file attributes in a central directory entry.
constexpr std::size_t kExternalAttributesOffset = 38;

bool IsLink(const Poco::Zip::ZipFileInfo& info)
{
    // Entries made on Unix keep the file mode in the upper half of the external attributes, which the library
    // only hands out inside the raw directory entry.
    std::string header = info.createHeader();
    if (header.size() < kExternalAttributesOffset + 4)
        return false;
    auto byte = [&header](std::size_t at)
    { return static_cast<std::uint32_t>(static_cast<unsigned char>(header[at])); };
    std::uint32_t mode = byte(kExternalAttributesOffset + 2) | byte(kExternalAttributesOffset + 3) << 8;
    return (mode & S_IFMT) == S_IFLNK;
}

// Why the entry must not be extracted into the destination; empty when it may.
std::string RefusalOf(const std::string& name, const fs::path& destination)
{
    if (name.empty() || name.find('\0') != std::string::npos)
        return "its name is empty or holds a NUL";
    if (name.front() == '/' || name.front() == '\\')
        return "it is absolute";
    for (const std::string& part : SplitString(name, "/\\"))
    {
        if (part == "..")
            return "it holds \"..\"";
    }
    fs::path way = destination;
    for (const std::string& part : SplitString(name, "/"))
    {
        way /= part;
        if (fs::is_symlink(fs::symlink_status(way)))
            return "its way leads through the link " + QuotedPath(way.string());
    }
    return {};
}

bool MayExtractAll(std::istream& in, const std::string& zipPath, const fs::path& destination)
{
    Poco::Zip::ZipArchive archive(in);
    bool allowed = true;
    std::set<std::string> listed;
    auto refuse = [&](const std::string& name, const std::string& reason)
    {
        Log(kCategory, LogLevel::Error, "Refused entry ", QuotedPath(name), " of ", zipPath, ": ", reason);
        allowed = false;
    };
    for (auto info = archive.fileInfoBegin(); info != archive.fileInfoEnd(); ++info)
    {
        std::string reason = IsLink(info->second) ? "it is a link" : RefusalOf(info->first, destination);
        if (!reason.empty())
            refuse(info->first, reason);
        listed.insert(info->first);
    }
    // The extraction follows the local headers: each must be one that the archive's directory lists.
    for (auto header = archive.headerBegin(); header != archive.headerEnd(); ++header)
    {
        if (listed.count(header->first) == 0)
            refuse(header->first, "it is not in the archive's directory");
    }
    return allowed;
}

// Counts what the extraction reports for its entries.
class EntryOutcomes
{
public:
    explicit EntryOutcomes(const std::string& zipPath) : zipPath(zipPath) {}

    void OnError(const void*, std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string>& error)
    {
        Log(kCategory, LogLevel::Error, "Failed to extract ", QuotedPath(error.first.getFileName()), " of ", zipPath,
            ": ", error.second);
        ++failed;
    }

    void OnOk(const void*, std::pair<const Poco::Zip::ZipLocalFileHeader, const Poco::Path>&) { ++extracted; }

    int failed = 0;
    int extracted = 0;

private:
    const std::string& zipPath;
};
} // namespace

bool UnzipInstaller(const Installer& installer, const std::string& zipPath)
{
    fs::path destination =
        installer.GetUnzipDestination().empty() ? Platform::FolderOf(zipPath) : installer.GetUnzipDestination();
    std::ifstream in(zipPath, std::ios::binary);
    if (!in)
        return false;
    try
    {
        if (!MayExtractAll(in, zipPath, destination))
            return false;
        in.clear();
        in.seekg(0);
        Poco::Zip::Decompress decompress(in, Poco::Path::forDirectory(destination.string()), false, false);
        EntryOutcomes outcomes(zipPath);
        decompress.EError += Poco::delegate(&outcomes, &EntryOutcomes::OnError);
        decompress.EOk += Poco::delegate(&outcomes, &EntryOutcomes::OnOk);
        decompress.decompressAllFiles();
        decompress.EError -= Poco::delegate(&outcomes, &EntryOutcomes::OnError);
        decompress.EOk -= Poco::delegate(&outcomes, &EntryOutcomes::OnOk);
        if (outcomes.extracted == 0)
            Log(kCategory, LogLevel::Error, "Nothing could be extracted from ", zipPath);
        return outcomes.failed == 0 && outcomes.extracted > 0;
    }
    catch (const Poco::Exception& error)
    {
        Log(kCategory, LogLevel::Error, "Cannot extract ", zipPath, ": ", error.displayText());
    }
    catch (const std::exception& error)
    {
        Log(kCategory, LogLevel::Error, "Cannot extract ", zipPath, ": ", ExceptionText(error));
    }
    return false;
}
} // namespace Brivane::UpdateManager
