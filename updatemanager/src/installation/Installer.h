#pragma once

#include "updatemanager/src/installation/InstallOutcome.h"
#include "updatemanager/src/installation/InstallerComponent.h"
#include "updatemanager/src/records/ProductKey.h"
#include "updatemanager/src/records/ProductState.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Brivane::UpdateManager
{
/// The per-product install record: where the installer (or the component files) came from and lie on disk,
/// the announced checksum, the product's state, what the install is to do and how it went.
///
/// Owned by its registry entry; the install thread borrows it from the command queue until the result
/// queue. Meanwhile that thread writes only the progress and the busy flag, which the window shows while the
/// install runs (both atomic), and the outcome of its step, which is kept apart from the state, error text and
/// component states until the record is back and its owner applies it (ApplyOutcome). So the state the message
/// thread reads never changes under it while the install runs; it is atomic all the same, as the install thread
/// reads it to know what to do.
class Installer
{
public:
    Installer() = default;
    Installer(const Installer& other);
    Installer& operator=(const Installer& other);
    virtual ~Installer() = default;

    void Init(ProductKey&& key, const std::string& downloadUrl, const std::string& expectedChecksum,
              const std::string& installerPath, const std::string& uninstallerPath, int state,
              const std::string& installedVersion, const std::string& availableVersion);

    /// Derives the state and the bytes already downloaded from the versions and from what lies on disk. A failed
    /// install ("install error") and an install or uninstall asked for ("installer start", "uninstaller start") keep
    /// their state and bytes; a download in progress keeps its state.
    void UpdateState(const std::string& installedVersion, const std::string& availableVersion);

    /// Whether the install would go component by component as the record stands now (forced, or silent with only
    /// part of them pending): the rule by which the install mode is decided.
    bool IsComponentInstall() const;

    /// Decides the install mode by that rule, when a download is launched, and keeps it for the download and the
    /// install that follow, whatever changes meanwhile (the silent flag that the install is launched with, above all).
    void DecideInstallMode();

    /// Keeps the install mode that the state was derived from, unless one is decided already.
    void KeepInstallMode();

    /// The install mode kept, or, before one is, the rule as the record stands now: what the state is derived from,
    /// what a completed download confirms and what the install thread installs.
    bool UsesComponents() const;

    /// 1 when the component's hash is installed, or its file is one an install of this record installed; 2 when it
    /// can be downloaded, else 0.
    void ComputeComponentState(InstallerComponent& component) const;

    void AddComponent(const std::string& downloadUrl, const std::string& checksum, const std::string& localPath,
                      const std::string& installedHash, const std::string& hash, const int& state, bool sharedComponent,
                      const std::string& kind, const std::string& name, const std::string& version);
    void AddInstalledComponent(const std::string& hash);
    void ClearComponents() { components.clear(); }

    bool IsValid() const { return valid; }
    const ProductKey& GetProductKey() const { return key; }
    std::string GetDownloadUrl() const { return downloadUrl; }
    std::string GetExpectedChecksum() const { return expectedChecksum; }
    /// The size the server announced for the single installer along with its checksum; 0 when unknown.
    std::uint64_t GetExpectedSize() const { return expectedSize; }
    std::string GetInstallerPath() const { return installerPath; }
    std::string GetUninstallerPath() const { return uninstallerPath; }
    /// What a download's path is followed by to name its confirm file.
    static constexpr char kConfirmFileSuffix[] = ".confirm";
    std::string GetConfirmFilePath() const;
    static std::string GetConfirmFilePath(const std::string& path);
    std::uint64_t GetDownloadedBytes() const { return downloadedBytes; }
    int GetState() const { return state; }
    double GetProgress() const { return progress; }
    bool IsSilent() const { return silent; }
    bool IsBusy() const { return busy; }
    const std::string& GetErrorText() const { return errorText; }
    const std::string& GetRunArguments() const { return runArguments; }
    const std::string& GetUnzipDestination() const { return unzipDestination; }
    const std::string& GetSelectedComponent() const { return selectedComponent; }
    std::vector<InstallerComponent>& GetComponents() { return components; }
    const std::vector<InstallerComponent>& GetComponents() const { return components; }

    void SetSilent(bool value) { silent = value; }
    void SetRunArguments(const std::string& value) { runArguments = value; }
    void SetUnzipDestination(const std::string& value) { unzipDestination = value; }
    void SetState(int value) { state = value; }
    void SetDownloadInfo(const std::string& url, const std::string& checksum, const std::string& path);
    void SetExpectedSize(std::uint64_t value) { expectedSize = value; }
    void SetUninstallerPath(const std::string& value) { uninstallerPath = value; }
    void SetSelectedComponent(const std::string& value) { selectedComponent = value; }
    void SetErrorText(const std::string& value) { errorText = value; }
    void SetProgress(double value) { progress = value; }
    void SetBusy(bool value) { busy = value; }

    /// The install thread's outcome of the step it ran on this record. Written by that thread only while it holds
    /// the record (before, by the record's owner: the outcome of a step not run); read once the record is back.
    void SetOutcome(InstallOutcome value) { outcome = std::move(value); }
    const InstallOutcome& GetOutcome() const { return outcome; }

    /// Takes an outcome into the record: its state, its error text and, when it has them, its component states; a
    /// component that the step installed counts as installed from then on, as long as it is offered with the same file
    /// (its checksum is recorded).
    void ApplyOutcome(const InstallOutcome& finished);

private:
    // What the files on disk say once an update is needed: the state is decided (8), or the download is
    // partial and can or cannot be resumed.
    enum class DiskOutcome
    {
        Decided,
        Resumable,
        NotResumable,
    };
    DiskOutcome UpdateSingleInstallerState();
    DiskOutcome UpdateComponentsState();
    // Each component's state from its hashes and its files (1, 2, or 8 for a download its confirm file vouches for).
    struct ComponentFiles
    {
        std::uint64_t partialBytes = 0;
        bool anyPartial = false;
        bool anyDownloaded = false;
    };
    ComponentFiles ReadComponentFiles();

    bool valid = false;
    ProductKey key;
    std::string downloadUrl;
    std::string expectedChecksum;
    std::uint64_t expectedSize = 0;
    std::string installerPath;
    std::string uninstallerPath;
    std::uint64_t downloadedBytes = 0;
    std::atomic<int> state{ProductState::Error};
    std::string errorText;
    bool silent = false;
    std::atomic<bool> busy{false};
    std::string runArguments;
    std::string unzipDestination;
    std::atomic<double> progress{-1.0};
    std::vector<InstallerComponent> components;
    std::string selectedComponent;
    std::vector<std::string> installedHashes;
    std::vector<std::string> installedFiles; // checksums of the component files that its installs installed
    std::optional<bool> componentMode;       // the install mode kept
    InstallOutcome outcome;
};
} // namespace Brivane::UpdateManager
