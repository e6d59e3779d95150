#include "updatemanager/src/installation/UnzipInstaller.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/StringTools.h"
#include "platform/ConfinedFolder.h"
#include "platform/FileReader.h"
#include "platform/Paths.h"
#include "updatemanager/src/installation/zip/ExtractedTree.h"
#include "updatemanager/src/installation/Installer.h"
#include "updatemanager/src/installation/zip/ZipDirectory.h"
#include "updatemanager/src/installation/zip/ZipEntryData.h"

#include <cstdint>
#include <limits>
#include <map>
#include <vector>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "install";

// One entry of the archive as it is to be written: its names below the destination.
struct PlannedEntry
{
    const ZipEntry* entry;
    std::vector<std::string> way;
    bool folder;
};

// Why the entry's name must not be extracted; empty when it may.
std::string RefusalOfName(const std::string& name)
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
    return {};
}

// Each way is taken by one entry only, and no file stands where another entry needs a folder.
class WayRegister
{
public:
    void Take(const PlannedEntry& planned)
    {
        std::string path;
        for (std::size_t step = 0; step < planned.way.size(); ++step)
        {
            path += (step == 0 ? "" : "/") + planned.way[step];
            bool last = step + 1 == planned.way.size();
            bool folder = !last || planned.folder;
            auto [taken, fresh] = folders.emplace(path, folder);
            if (fresh || (taken->second && folder))
                continue;
            if (!taken->second)
                throw ZipRefusal(planned.entry->name,
                                 last ? "it is listed twice"
                                      : "its way leads through the file entry " + QuotedForLog(path));
            throw ZipRefusal(planned.entry->name, "other entries need a folder at its name");
        }
    }

private:
    std::map<std::string, bool> folders; // every way taken, and whether it is a folder
};

std::vector<PlannedEntry> PlanOf(const std::vector<ZipEntry>& entries)
{
    std::vector<PlannedEntry> plan;
    WayRegister ways;
    for (const ZipEntry& entry : entries)
    {
        std::string reason = entry.IsLink()      ? "it is a link"
                             : entry.IsSpecial() ? "it is neither a file nor a folder"
                                                 : RefusalOfName(entry.name);
        if (!reason.empty())
            throw ZipRefusal(entry.name, reason);
        PlannedEntry planned{&entry, {}, entry.IsFolder()};
        for (const std::string& part : SplitString(entry.name, "/"))
        {
            if (part != ".")
                planned.way.push_back(part);
        }
        if (planned.way.empty())
        {
            if (planned.folder)
                continue; // the destination itself
            throw ZipRefusal(entry.name, "its name names no file");
        }
        ways.Take(planned);
        plan.push_back(std::move(planned));
    }
    return plan;
}

void CheckFreeSpace(const std::vector<PlannedEntry>& plan, const std::string& destination)
{
    std::uint64_t total = 0;
    for (const PlannedEntry& planned : plan)
    {
        if (!planned.folder)
            total += std::min(planned.entry->uncompressedSize, std::numeric_limits<std::uint64_t>::max() - total);
    }
    std::uint64_t available = Platform::AvailableBytesAt(destination);
    if (total > available)
        throw ZipRefusal("", "its entries declare " + std::to_string(total) + " bytes, more than the " +
                                 std::to_string(available) + " bytes free at " + QuotedForLog(destination));
}

// The text of a failure other than a refusal, such as the file system's, may hold a name of the archive as it stands.
std::string ErrorTextForLog(const std::exception& error)
{
    return WithControlsEscaped(ExceptionText(error));
}

void LogFailure(const std::string& entry, const std::string& zipPath, const std::string& reason)
{
    Log(kCategory, LogLevel::Error, "Failed to extract ", QuotedForLog(entry), " of ", zipPath, ": ", reason);
}

bool Extract(Platform::FileReader& archive, const std::vector<PlannedEntry>& plan, const std::string& destination,
             const std::string& zipPath)
{
    ExtractedTree tree(destination);
    for (const PlannedEntry& planned : plan)
    {
        try
        {
            if (planned.folder)
                tree.AddFolder(planned.entry->name, planned.way);
            else
                tree.AddFile(planned.entry->name, planned.way,
                             [&](Platform::NewFile& file) {
                                 ReadEntryData(archive, *planned.entry,
                                               [&](const char* data, std::size_t size) { file.Write(data, size); });
                             });
        }
        catch (const ZipRefusal& refusal)
        {
            LogFailure(planned.entry->name, zipPath, refusal.what());
            return false;
        }
        catch (const std::exception& error)
        {
            LogFailure(planned.entry->name, zipPath, ErrorTextForLog(error));
            return false;
        }
    }
    try
    {
        tree.Keep();
    }
    catch (const ZipRefusal& refusal)
    {
        LogFailure(refusal.Entry(), zipPath, refusal.what());
        return false;
    }
    return true;
}
} // namespace

bool UnzipInstaller(const Installer& installer, const std::string& zipPath)
{
    std::string destination =
        installer.GetUnzipDestination().empty() ? Platform::FolderOf(zipPath) : installer.GetUnzipDestination();
    std::unique_ptr<Platform::FileReader> archive = Platform::FileReader::Open(zipPath);
    if (!archive)
    {
        Log(kCategory, LogLevel::Error, "Cannot open ", zipPath);
        return false;
    }
    try
    {
        ZipDirectory directory(*archive);
        std::vector<PlannedEntry> plan = PlanOf(directory.Entries());
        if (plan.empty())
        {
            Log(kCategory, LogLevel::Error, "Nothing could be extracted from ", zipPath);
            return false;
        }
        CheckFreeSpace(plan, destination);
        return Extract(*archive, plan, destination, zipPath);
    }
    catch (const ZipRefusal& refusal)
    {
        if (refusal.Entry().empty())
            Log(kCategory, LogLevel::Error, "Refused ", zipPath, ": ", refusal.what());
        else
            Log(kCategory, LogLevel::Error, "Refused entry ", QuotedForLog(refusal.Entry()), " of ", zipPath, ": ",
                refusal.what());
    }
    catch (const std::exception& error)
    {
        Log(kCategory, LogLevel::Error, "Cannot extract ", zipPath, ": ", ErrorTextForLog(error));
    }
    return false;
}
} // namespace Brivane::UpdateManager
