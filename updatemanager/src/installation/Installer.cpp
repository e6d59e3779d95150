/*
 * Keeps one product's update record and derives its state from the announced versions and from
 * what lies on disk. UpdateState compares the versions first. Then UpdateSingleInstallerState or
 * UpdateComponentsState reads the downloaded files and their confirm files to choose between
 * installer available, download paused and a fresh download. Component mode is fixed by
 * DecideInstallMode and kept; until then UsesComponents recomputes it on every call. ApplyOutcome
 * writes back what the install thread reported, recording installed component files by checksum so
 * that later state computation counts them as up to date.
 */
#include "updatemanager/src/installation/Installer.h"

#include "basictools/HeaderConstants.h"
#include "basictools/Log.h"
#include "updatemanager/src/installation/ConfirmFile.h"
#include "updatemanager/src/network/FileDigest.h"
#include "updatemanager/src/records/VersionNumber.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "update_manager";

// Any object at the path counts; one that cannot be examined is logged and counts as absent.
bool Exists(const std::string& path)
{
    std::error_code error;
    // The error_code overload reports failure through error and does not throw.
    bool exists = std::filesystem::exists(path, error);
    if (error)
    {
        Log(kCategory, LogLevel::Warning, "Failed to check file existence. (", error.message(), ")");
        return false;
    }
    return exists;
}

// The size of a regular file; 0, logged, for anything else.
std::uint64_t RegularFileSizeOrZero(const std::string& path)
{
    std::string problem;
    std::optional<std::uint64_t> size = RegularFileSize(path, problem);
    if (!size)
        Log(kCategory, LogLevel::Warning, "Failed to check file existence. (",
            problem.empty() ? path + " does not exist" : problem, ")");
    // A missing file, or anything that is not a regular file, gives 0.
    return size.value_or(0);
}

bool IsPending(const InstallerComponent& component)
{
    // Pending means still to download, or downloaded and not yet installed.
    return component.state == ProductState::UpdateNeeded || component.state == ProductState::InstallerAvailable;
}
} // namespace

// The members are default-constructed first and then overwritten by the assignment.
Installer::Installer(const Installer& other)
{
    *this = other;
}

Installer& Installer::operator=(const Installer& other)
{
    if (this == &other)
        return *this;
    valid = other.valid;
    key = other.key;
    downloadUrl = other.downloadUrl;
    expectedChecksum = other.expectedChecksum;
    expectedSize = other.expectedSize;
    installerPath = other.installerPath;
    uninstallerPath = other.uninstallerPath;
    downloadedBytes = other.downloadedBytes;
    // The atomics are loaded explicitly, since std::atomic cannot be copied.
    state = other.state.load();
    errorText = other.errorText;
    silent = other.silent;
    busy = other.busy.load();
    runArguments = other.runArguments;
    unzipDestination = other.unzipDestination;
    progress = other.progress.load();
    components = other.components;
    selectedComponent = other.selectedComponent;
    installedHashes = other.installedHashes;
    installedFiles = other.installedFiles;
    componentMode = other.componentMode;
    outcome = other.outcome;
    return *this;
}

void Installer::Init(ProductKey&& productKey, const std::string& url, const std::string& checksum,
                     const std::string& path, const std::string& uninstaller, int initialState,
                     const std::string& installedVersion, const std::string& availableVersion)
{
    key = std::move(productKey);
    downloadUrl = url;
    expectedChecksum = checksum;
    installerPath = path;
    uninstallerPath = uninstaller;
    state = initialState;
    // The count is zeroed before UpdateState, which may set it again from a partial file on disk.
    downloadedBytes = 0;
    UpdateState(installedVersion, availableVersion);
    valid = true;
}

void Installer::UpdateState(const std::string& installedVersion, const std::string& availableVersion)
{
    // A failed install stays until it is launched again, its components counting what lies on disk so that a retry
    // runs what was not installed; an install or uninstall that the caller asked for stays until the install thread
    // takes the record.
    if (state == ProductState::InstallError && UsesComponents())
        ReadComponentFiles();
    // These states return before downloadedBytes is reset, so they keep their byte count as well
    // as their state.
    if (state == ProductState::InstallError || state == ProductState::InstallerStart ||
        state == ProductState::UninstallerStart)
        return;
    downloadedBytes = 0;
    // A running download keeps its state, but its byte count has already been zeroed.
    if (state == ProductState::DownloadInProgress)
        return;
    std::uint64_t available = VersionToNumber(availableVersion);
    // An available version that VersionToNumber maps to 0 gives Unknown before anything on disk is
    // looked at.
    if (available == 0)
    {
        state = ProductState::Unknown;
        return;
    }
    // Equal version numbers count as up to date too.
    if (VersionToNumber(installedVersion) >= available)
    {
        state = ProductState::UpToDate;
        return;
    }
    switch (UsesComponents() ? UpdateComponentsState() : UpdateSingleInstallerState())
    {
    case DiskOutcome::Decided:
        return;
    case DiskOutcome::NotResumable:
        state = ProductState::UpdateNeeded;
        return;
    case DiskOutcome::Resumable:
        // A download already marked as interrupted keeps that state; any other resumable record
        // becomes paused.
        if (state != ProductState::DownloadInterrupted)
            state = ProductState::DownloadPaused;
        return;
    }
}

Installer::DiskOutcome Installer::UpdateSingleInstallerState()
{
    std::string confirmPath = GetConfirmFilePath();
    bool installerExists = Exists(installerPath);
    bool confirmExists = Exists(confirmPath);
    // Without an installer file the download starts afresh, and the confirm file is not looked at.
    if (!installerExists)
        return DiskOutcome::NotResumable;
    // Only a confirm file that CheckConfirmFile accepts for this installer and checksum makes the
    // installer available.
    if (confirmExists && CheckConfirmFile(installerPath, confirmPath, expectedChecksum))
    {
        state = ProductState::InstallerAvailable;
        return DiskOutcome::Decided;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(installerPath, error))
    {
        // Nothing to resume from a folder or a device: the download starts afresh.
        RegularFileSizeOrZero(installerPath);
        return DiskOutcome::NotResumable;
    }
    // Example: a partial file of 4 MB gives downloadedBytes of 4 MB, and the record resumes from
    // there.
    downloadedBytes = RegularFileSizeOrZero(installerPath);
    return DiskOutcome::Resumable;
}

Installer::ComponentFiles Installer::ReadComponentFiles()
{
    ComponentFiles files;
    for (InstallerComponent& component : components)
    {
        // The state is computed from the hashes first, so a component that is already installed
        // counts as up to date and its file is ignored.
        ComputeComponentState(component);
        // Only components still to download whose file exists are examined further.
        if (component.state != ProductState::UpdateNeeded || !Exists(component.localPath))
            continue;
        // A component whose download completed keeps it, as a single installer does.
        std::string confirmPath = GetConfirmFilePath(component.localPath);
        if (Exists(confirmPath) && CheckConfirmFile(component.localPath, confirmPath, component.checksum))
        {
            component.state = ProductState::InstallerAvailable;
            files.anyDownloaded = true;
            continue;
        }
        files.anyPartial = true;
        // Partial sizes are summed across components into one resume count.
        files.partialBytes += RegularFileSizeOrZero(component.localPath);
    }
    return files;
}

Installer::DiskOutcome Installer::UpdateComponentsState()
{
    ComponentFiles files = ReadComponentFiles();
    // With nothing on disk, the record gets state UpdateNeeded.
    if (!files.anyPartial && !files.anyDownloaded)
        return DiskOutcome::NotResumable;
    bool allThere = std::all_of(components.begin(), components.end(),
                                [](const InstallerComponent& component) {
                                    return component.state == ProductState::UpToDate ||
                                           component.state == ProductState::InstallerAvailable;
                                });
    if (allThere)
    {
        state = ProductState::InstallerAvailable;
        return DiskOutcome::Decided;
    }
    downloadedBytes = files.partialBytes;
    // A component in state Unknown (no URL or no local path) makes the whole record not resumable.
    // Example: one component up to date, one available and one to download with 4 MB on disk gives
    // 4 MB, resumable, so the record becomes paused.
    bool resumable = std::all_of(components.begin(), components.end(),
                                 [](const InstallerComponent& component)
                                 {
                                     return component.state == ProductState::UpToDate ||
                                            component.state == ProductState::InstallerAvailable ||
                                            component.state == ProductState::UpdateNeeded;
                                 });
    return resumable ? DiskOutcome::Resumable : DiskOutcome::NotResumable;
}

bool Installer::IsComponentInstall() const
{
    if (key.type != ProductTypeSoft || components.empty())
        return false;
    for (const InstallerComponent& component : components)
    {
        // A single empty URL turns component mode off for the whole record.
        if (component.downloadUrl.empty())
        {
            Log("install", LogLevel::Error, "Some of the components have empty download URL");
            return false;
        }
    }
    bool forced = std::any_of(components.begin(), components.end(),
                              [](const InstallerComponent& component) { return component.hash == "force"; });
    bool partial = std::any_of(components.begin(), components.end(),
                               [](const InstallerComponent& component)
                               { return !IsPending(component) || component.hash == "unused"; });
    // "force" on any component decides it alone. Otherwise component mode needs a silent install
    // and at least one component that is already settled or is marked "unused".
    return forced || (silent && partial);
}

void Installer::DecideInstallMode()
{
    componentMode = IsComponentInstall();
}

void Installer::KeepInstallMode()
{
    // Decides only once; later calls keep the first result.
    if (!componentMode)
        DecideInstallMode();
}

bool Installer::UsesComponents() const
{
    // Until a decision is made, the mode is recomputed on each call and can change with the
    // components' states.
    return componentMode ? *componentMode : IsComponentInstall();
}

void Installer::ComputeComponentState(InstallerComponent& component) const
{
    // There are three ways to be up to date: the hash matches the installed hash, the hash is
    // among the installed hashes, or the checksum is among the files recorded as installed.
    if (component.hash == component.installedHash ||
        std::find(installedHashes.begin(), installedHashes.end(), component.hash) != installedHashes.end() ||
        (!component.checksum.empty() &&
         std::find(installedFiles.begin(), installedFiles.end(), component.checksum) != installedFiles.end()))
        component.state = ProductState::UpToDate;
    else if (!component.downloadUrl.empty() && !component.localPath.empty())
        component.state = ProductState::UpdateNeeded;
    else
        component.state = ProductState::Unknown;
}

void Installer::AddComponent(const std::string& url, const std::string& checksum, const std::string& localPath,
                             const std::string& installedHash, const std::string& hash, const int& componentState,
                             bool sharedComponent, const std::string& kind, const std::string& name,
                             const std::string& version)
{
    InstallerComponent component{url,  checksum,        localPath, componentState, installedHash,
                                 hash, sharedComponent, kind,      name,           version};
    // The state passed in is replaced at once by the computed one.
    ComputeComponentState(component);
    components.push_back(std::move(component));
}

void Installer::AddInstalledComponent(const std::string& hash)
{
    installedHashes.push_back(hash);
}

std::string Installer::GetConfirmFilePath() const
{
    return GetConfirmFilePath(installerPath);
}

std::string Installer::GetConfirmFilePath(const std::string& path)
{
    return path + kConfirmFileSuffix;
}

void Installer::ApplyOutcome(const InstallOutcome& finished)
{
    state = finished.state;
    errorText = finished.errorText;
    // A list of another size leaves every component's state alone; the record's state and text are
    // applied all the same.
    if (finished.componentStates.size() != components.size())
        return;
    for (std::size_t index = 0; index < components.size(); ++index)
    {
        InstallerComponent& component = components[index];
        component.state = finished.componentStates[index];
        // Installed now, whatever the components' files say later: a retry does not run it again. As the file it
        // was, not by its hash, which may stand for no version ("force", "unused"): a new file of it is installed.
        if (component.state == ProductState::InstallComplete && !component.checksum.empty() &&
            std::find(installedFiles.begin(), installedFiles.end(), component.checksum) == installedFiles.end())
            installedFiles.push_back(component.checksum);
    }
}

void Installer::SetDownloadInfo(const std::string& url, const std::string& checksum, const std::string& path)
{
    // Only the stored values change; the state is not recomputed here.
    downloadUrl = url;
    expectedChecksum = checksum;
    installerPath = path;
}
} // namespace Brivane::UpdateManager
