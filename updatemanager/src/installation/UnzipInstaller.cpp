#include "updatemanager/src/installation/UnzipInstaller.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/StringTools.h"
#include "platform/ConfinedFolder.h"
#include "platform/FileReader.h"
#include "platform/Paths.h"
#include "updatemanager/src/installation/InstallStop.h"
#include "updatemanager/src/installation/Installer.h"
#include "updatemanager/src/installation/zip/ExtractedTree.h"
#include "updatemanager/src/installation/zip/ZipDirectory.h"
#include "updatemanager/src/installation/zip/ZipEntryData.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "install";

enum class PlannedKind
{
    Folder,
    File,
    Link,
};

// One entry of the archive as it is to be written: its names below the destination.
struct PlannedEntry
{
    const ZipEntry* entry;
    std::vector<std::string> way;
    PlannedKind kind;
};

// What an archive may not put where it is extracted.
struct Destination
{
    std::string path;
    // The names that lead from the destination down to the folder of the archive itself, where downloads keep their
    // confirm and lock files beside them (none when it is that folder); missing when the destination does not hold
    // it. Case-folded, as on a file system that ignores case, and so is the archive's name.
    std::optional<std::vector<std::string>> wayToDownloads;
    std::string archiveName;
};

// Why the entry's name must not be extracted; empty when it may.
std::string RefusalOfName(const std::string& name, const std::string& destination)
{
    if (name.empty() || name.find('\0') != std::string::npos)
        return "its name is empty or holds a NUL";
    if (name.front() == '/' || name.front() == '\\')
        return "it is absolute";
    if (destination.size() + 1 + name.size() > Platform::PathLimit())
        return "its path is longer than the system's limit of " + std::to_string(Platform::PathLimit()) + " bytes";
    for (const std::string& part : SplitString(name, "/\\"))
    {
        if (part == "..")
            return "it holds \"..\"";
    }
    return {};
}

// Whether the entry at `way` below the destination would replace the archive, a confirm file or a lock file of the
// download folder.
bool ReplacesADownloadFile(const std::vector<std::string>& way, const Destination& destination)
{
    if (!destination.wayToDownloads)
        return false;
    const std::vector<std::string>& down = *destination.wayToDownloads;
    if (way.size() <= down.size() ||
        !std::equal(down.begin(), down.end(), way.begin(),
                    [](const std::string& folded, const std::string& name) { return folded == CaseFolded(name); }))
        return false;
    std::string folded = CaseFolded(way[down.size()]);
    return folded == destination.archiveName || EndsWith(folded, Installer::kConfirmFileSuffix) ||
           EndsWith(folded, ".lock");
}

// Each way is taken by one entry only, and nothing but a folder stands where another entry needs a folder: a tree
// of the names taken, each node holding its own name only.
class WayRegister
{
public:
    void Take(const PlannedEntry& planned)
    {
        std::size_t node = 0;
        for (std::size_t step = 0; step < planned.way.size(); ++step)
        {
            bool last = step + 1 == planned.way.size();
            bool folder = !last || planned.kind == PlannedKind::Folder;
            auto [taken, fresh] = nodes[node].children.emplace(planned.way[step], nodes.size());
            std::size_t next = taken->second;
            if (fresh)
                nodes.push_back({{}, folder});
            else if (!nodes[next].folder)
                throw ZipRefusal(planned.entry->name, last ? "it is listed twice"
                                                           : "its way leads through the file entry " +
                                                                 QuotedForLog(WayText(planned.way, step + 1)));
            else if (!folder)
                throw ZipRefusal(planned.entry->name, "other entries need a folder at its name");
            node = next;
        }
    }

private:
    struct Node
    {
        std::map<std::string, std::size_t> children;
        bool folder;
    };

    static std::string WayText(const std::vector<std::string>& way, std::size_t length)
    {
        std::string text;
        for (std::size_t step = 0; step < length; ++step)
            text += (step == 0 ? "" : "/") + way[step];
        return text;
    }

    std::vector<Node> nodes{{{}, true}}; // the destination first
};

std::vector<PlannedEntry> PlanOf(const std::vector<ZipEntry>& entries, const Destination& destination)
{
    std::vector<PlannedEntry> plan;
    WayRegister ways;
    for (const ZipEntry& entry : entries)
    {
        std::string reason = RefusalOfName(entry.name, destination.path);
        if (!reason.empty())
            throw ZipRefusal(entry.name, reason);
        PlannedKind kind = entry.IsFolder() ? PlannedKind::Folder
                           : entry.IsLink() ? PlannedKind::Link
                                            : PlannedKind::File;
        PlannedEntry planned{&entry, {}, kind};
        for (const std::string& part : SplitString(entry.name, "/"))
        {
            if (part != ".")
                planned.way.push_back(part);
        }
        if (ReplacesADownloadFile(planned.way, destination))
            throw ZipRefusal(entry.name,
                             "it would replace the archive, a confirm file or a lock file of the download folder");
        if (planned.way.empty())
        {
            if (kind == PlannedKind::Folder)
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
        if (planned.kind != PlannedKind::Folder)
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

bool StopRequested()
{
    return InstallStop::IsRequested();
}

// A link's target is its data: relative, and no longer than a path may be.
std::string LinkTargetOf(Platform::FileReader& archive, const ZipEntry& entry)
{
    if (entry.uncompressedSize > Platform::PathLimit())
        throw ZipRefusal(entry.name, "its link target is longer than a path may be");
    std::string target;
    ReadEntryData(
        archive, entry, [&](const char* data, std::size_t size) { target.append(data, size); }, StopRequested);
    if (target.empty() || target.find('\0') != std::string::npos)
        throw ZipRefusal(entry.name, "its link target is empty or holds a NUL");
    if (target.front() == '/')
        throw ZipRefusal(entry.name, "its link target " + QuotedForLog(target) + " is absolute");
    return target;
}

void ExtractEntry(Platform::FileReader& archive, const PlannedEntry& planned, ExtractedTree& tree)
{
    const ZipEntry& entry = *planned.entry;
    switch (planned.kind)
    {
    case PlannedKind::Folder:
        tree.AddFolder(entry.name, planned.way);
        break;
    case PlannedKind::Link:
        tree.AddLink(entry.name, planned.way, LinkTargetOf(archive, entry));
        break;
    case PlannedKind::File:
        tree.AddFile(entry.name, planned.way, entry.IsExecutable(),
                     [&](Platform::NewFile& file)
                     {
                         ReadEntryData(
                             archive, entry, [&](const char* data, std::size_t size) { file.Write(data, size); },
                             StopRequested);
                     });
        break;
    }
}

bool Extract(Platform::FileReader& archive, const std::vector<PlannedEntry>& plan, const std::string& destination,
             const std::string& zipPath)
{
    ExtractedTree tree(destination);
    const ZipEntry* current = nullptr; // while the entries are written; then the whole tree is put in place
    try
    {
        for (const PlannedEntry& planned : plan)
        {
            current = planned.entry;
            if (StopRequested())
                throw ExtractionStopped();
            ExtractEntry(archive, planned, tree);
        }
        current = nullptr;
        tree.Keep(StopRequested);
        return true;
    }
    catch (const ExtractionStopped&)
    {
        Log(kCategory, LogLevel::Warning, "Stopped extracting ", zipPath, ": the install thread stops");
    }
    catch (const ZipRefusal& refusal)
    {
        LogFailure(current ? current->name : refusal.Entry(), zipPath, refusal.what());
    }
    catch (const std::exception& error)
    {
        LogFailure(current ? current->name : "", zipPath, ErrorTextForLog(error));
    }
    return false;
}

// The names, case-folded, that lead from the folder `top` down to `folder`, when `top` holds it or is it.
std::optional<std::vector<std::string>> WayDown(const std::string& top, const std::string& folder)
{
    boost::system::error_code unknown;
    boost::filesystem::path bottom = boost::filesystem::canonical(folder, unknown);
    if (unknown)
        return std::nullopt;
    boost::filesystem::path above = boost::filesystem::canonical(top, unknown);
    if (unknown)
        return std::nullopt; // a destination that does not exist yet holds no folder
    std::vector<std::string> way;
    for (; bottom != above; bottom = bottom.parent_path())
    {
        if (!bottom.has_relative_path())
            return std::nullopt;
        way.push_back(CaseFolded(bottom.filename().string()));
    }
    std::reverse(way.begin(), way.end());
    return way;
}

Destination DestinationOf(const Installer& installer, const std::string& zipPath)
{
    std::string archiveFolder = Platform::FolderOf(zipPath);
    const std::string& given = installer.GetUnzipDestination();
    return {given.empty() ? archiveFolder : given,
            given.empty() ? std::vector<std::string>{} : WayDown(given, archiveFolder),
            CaseFolded(boost::filesystem::path(zipPath).filename().string())};
}
} // namespace

bool UnzipInstaller(const Installer& installer, const std::string& zipPath)
{
    Destination destination = DestinationOf(installer, zipPath);
    std::unique_ptr<Platform::FileReader> archive = Platform::FileReader::Open(zipPath);
    if (!archive)
    {
        Log(kCategory, LogLevel::Error, "Cannot open ", zipPath);
        return false;
    }
    try
    {
        ZipDirectory directory(*archive);
        std::vector<PlannedEntry> plan = PlanOf(directory.Entries(), destination);
        if (plan.empty())
        {
            Log(kCategory, LogLevel::Error, "Nothing could be extracted from ", zipPath);
            return false;
        }
        CheckFreeSpace(plan, destination.path);
        return Extract(*archive, plan, destination.path, zipPath);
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
