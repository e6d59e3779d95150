/*
 * Carries out the install and uninstall steps on a record that the install thread holds, reading
 * the record but never writing it, and reports each result as an InstallOutcome. InstallProduct
 * picks a component install or the single installer, and both paths go through InstallFile.
 * InstallFile checks that the file exists and that its MD5 matches the announced checksum. It then
 * extracts a .zip, or mounts a .dmg and runs its package, or runs the file as it is. RunInstaller
 * either sends an INSTALL command to the privileged helper or opens the file for the user.
 * UninstallProduct only sends the helper an UNINSTA command.
 */
#include "updatemanager/src/installation/InstallSteps.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/StringTools.h"
#include "platform/InstallTools.h"
#include "updatemanager/src/installation/ConfirmFile.h"
#include "updatemanager/src/installation/DiskImage.h"
#include "updatemanager/src/installation/HelperCommands.h"
#include "updatemanager/src/installation/InstallStop.h"
#include "updatemanager/src/installation/Installer.h"
#include "updatemanager/src/installation/InstallerFiles.h"
#include "updatemanager/src/installation/UnzipInstaller.h"
#include "updatemanager/src/network/FileDigest.h"
#include "updatemanager/src/records/ProductState.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <optional>

namespace Brivane::UpdateManager
{
namespace
{
namespace fs = boost::filesystem;
constexpr char kCategory[] = "install";
const std::string kPackageExtension = "pkg";

// An empty announced checksum refuses the file before any digest is computed, so InstallFile turns
// a record without a checksum into state 12 and runs nothing.
bool ChecksumMatches(const std::string& path, const std::string& expectedChecksum)
{
    if (expectedChecksum.empty())
    {
        Log(kCategory, LogLevel::Error, "No expected checksum for installer ", path, ". Can't verify installer.");
        return false;
    }
    // This is exact text equality, so the announced checksum must be written the way GetFileMd5
    // writes it, letter case included.
    if (GetFileMd5(path) == expectedChecksum)
        return true;
    Log(kCategory, LogLevel::Error, "Invalid checksum of installer ", path);
    return false;
}

// An error raised while installing the file at `path` (a file-system error above all) ends the step.
InstallOutcome FailureToRun(const std::string& path, const std::exception& error)
{
    Log(kCategory, LogLevel::Error, "Failed to run installer: ", ExceptionText(error));
    // The state is 12 whatever the error. The text ends in a newline, like the other failure
    // texts, so texts added one after another stay on separate lines.
    return InstallOutcome{ProductState::InstallError,
                          "Failed to run installer " + path + " " + ExceptionText(error) + "\n"};
}

// The file to run for a downloaded file: the file itself, or the first package at the top of the disk image
// that it is, mounted until ReleaseInstallSource. An image that cannot be mounted is run itself.
struct InstallSource
{
    std::string file;
    std::string mountPoint;
    bool mounted = false;
};

InstallSource PrepareInstallSource(const std::string& path, const std::string& extension)
{
    // The default result is the downloaded file itself with nothing mounted; every extension other
    // than ".dmg" returns it unchanged.
    InstallSource source{path, {}, false};
    if (extension != ".dmg")
        return source;
    // MakeUniquePath builds a new folder path under the platform's mount-point base for this
    // mount.
    source.mountPoint = MakeUniquePath(Platform::CurrentInstallToolSettings().mountPointBase);
    if (MountDiskImage(path, source.mountPoint))
    {
        // Only the first package found is taken. Whatever path comes back is checked for existence
        // in RunInstallSource before it is run.
        source.file = FindFileWithExtension(source.mountPoint, kPackageExtension);
        source.mounted = true;
    }
    else
    {
        // The source keeps the .dmg path with mounted false, so the image itself is run and
        // nothing is unmounted later.
        Log(kCategory, LogLevel::Info, QuotedPath(source.mountPoint),
            " has not been mounted. Opening the dmg so that the user can install anyway.");
    }
    return source;
}

void ReleaseInstallSource(const InstallSource& source)
{
    // Unmounts only what this source mounted, and only while the mount point still exists.
    if (source.mounted && fs::exists(source.mountPoint))
        UnmountDiskImage(source.mountPoint);
}

// Whose file is installed: the texts, and what a failed silent install opens for the user, differ.
enum class FileOwner
{
    SingleInstaller,
    Component,
};

// Runs the file found for a downloaded file (`path`); a failed silent install is opened for the user: the download
// itself for a single installer, the file found for a component.
bool RunInstallSource(const Installer& installer, const std::string& path, const std::string& file, FileOwner owner,
                      std::string& errorText)
{
    bool component = owner == FileOwner::Component;
    // A single installer whose file is missing still falls through to opening the download for the
    // user. Only a component stops here.
    bool found = fs::exists(file);
    if (!found && component)
    {
        Log(kCategory, LogLevel::Error, "Cannot find install file ", QuotedPath(file));
        return false;
    }
    bool silent = installer.IsSilent();
    if (found && RunInstaller(file, silent))
    {
        if (component)
            Log(kCategory, LogLevel::Notice, "Install ok for installer ", QuotedPath(file));
        return true;
    }
    // The fallback target is the download itself for a single installer (the .dmg rather than its
    // package), and the found file for a component.
    const std::string& opened = component ? file : path;
    // The fallback follows only a failed silent attempt; a failed attempt to open the file for the
    // user is not retried. Example: a silent single .dmg whose package the helper fails to install
    // leads to the .dmg being opened for the user, and the step counts as installed once the
    // opener ran.
    if (silent && RunInstaller(opened, false))
    {
        Log(kCategory, LogLevel::Notice, "Install firstly failed with silent install then succeed for installer ",
            opened);
        return true;
    }
    Log(kCategory, LogLevel::Error, "Error during install of ", component ? QuotedPath(file) : file);
    // The text is appended rather than assigned, so failure texts from earlier components of the
    // same step are kept; the leading newline separates it from them.
    errorText += "\nInstall failed " + (component ? path : file) + "\n";
    return false;
}

// Installs one downloaded file: an archive is extracted, an image mounted and its package run, any other file run.
// The state it ends in: 11 installed, 12 failed, 16 the archive could not be extracted; a failure's text goes into
// `errorText` (replacing what was there, or appended for a failed run).
int InstallFile(const Installer& installer, const std::string& path, const std::string& checksum, FileOwner owner,
                std::string& errorText)
{
    bool component = owner == FileOwner::Component;
    if (!fs::exists(path))
    {
        Log(kCategory, LogLevel::Error, QuotedPath(path), " does not exist");
        // The text is assigned, replacing anything already there; only the wording depends on the
        // owner.
        errorText = (component ? "File not existing " : "Install dont exist ") + path + "\n";
        return ProductState::InstallError;
    }
    if (!ChecksumMatches(path, checksum))
    {
        errorText = "Checksum failed " + path + "\n";
        return ProductState::InstallError;
    }
    std::string extension = GetInstallerExtension(path);
    if (extension == ".zip")
    {
        // An archive is only extracted: success counts as installed (11) and nothing is run.
        if (UnzipInstaller(installer, path))
            return ProductState::InstallComplete;
        Log(kCategory, LogLevel::Error, component ? "Unzip failed for installer " : "Unzip failed of installer ", path);
        errorText = "Unzip failed " + path + "\n";
        // The state is 16 rather than 12, so a failed extraction can be told apart from a failed
        // run.
        return ProductState::Error;
    }
    InstallSource source = PrepareInstallSource(path, extension);
    bool installed = RunInstallSource(installer, path, source.file, owner, errorText);
    // The image is unmounted before the state is returned, whether the run succeeded or not.
    ReleaseInstallSource(source);
    return installed ? ProductState::InstallComplete : ProductState::InstallError;
}

InstallOutcome InstallSingleInstaller(const Installer& installer)
{
    std::string path = installer.GetInstallerPath();
    Log(kCategory, LogLevel::Notice, "Run ", path, " ", installer.GetRunArguments());
    // Any std::exception from the checks, the mount or the run becomes state 12 with
    // FailureToRun's text instead of leaving the step.
    try
    {
        std::string errorText;
        int state =
            InstallFile(installer, path, installer.GetExpectedChecksum(), FileOwner::SingleInstaller, errorText);
        return InstallOutcome{state, errorText};
    }
    catch (const std::exception& error)
    {
        return FailureToRun(path, error);
    }
}

bool InstallComponentFile(const Installer& installer, InstallerComponent& component, std::string& errorText)
{
    int state = InstallFile(installer, component.localPath, component.checksum, FileOwner::Component, errorText);
    // Only 11 and 16 are written into the component. After a 12 the component keeps its earlier
    // state, and only the false return tells of the failure.
    if (state == ProductState::InstallComplete || state == ProductState::Error)
        component.state = state;
    return state == ProductState::InstallComplete;
}

// Installs the selected component, or else every downloaded one in order up to the first that fails, on the step's
// own copy of the components.
InstallOutcome InstallComponents(const Installer& installer)
{
    const std::string& selected = installer.GetSelectedComponent();
    // This is a copy, so the record stays untouched; the states gathered at the end describe this
    // copy.
    std::vector<InstallerComponent> components = installer.GetComponents();
    auto first = components.begin();
    auto last = components.end();
    // With a selection, only the first component of that kind is installed, whatever its state.
    if (!selected.empty())
    {
        first = std::find_if(components.begin(), components.end(),
                             [&](const InstallerComponent& component) { return component.kind == selected; });
        if (first == components.end())
        {
            Log(kCategory, LogLevel::Error, "No component of kind ", selected, " to install");
            return InstallOutcome{ProductState::InstallError, "No component of kind " + selected + "\n"};
        }
        // last is one past first, so the loop below runs exactly once.
        last = std::next(first);
    }
    else if (auto missing = std::find_if(components.begin(), components.end(),
                                         [](const InstallerComponent& component)
                                         { return component.state == ProductState::UpdateNeeded; });
             missing != components.end())
    {
        // A component to install that was not downloaded: the update cannot be installed, and none of it is.
        Log(kCategory, LogLevel::Error, "Component ", missing->kind, " of ", installer.GetProductKey().key,
            " is not downloaded: nothing is installed");
        return InstallOutcome{ProductState::InstallError, "Not downloaded " + missing->localPath + "\n"};
    }
    // The outcome starts at 11. The first failing component turns it to 12 and ends the loop, so
    // the components after it are not tried.
    InstallOutcome outcome{ProductState::InstallComplete, ""};
    for (auto component = first; component != last; ++component)
    {
        // Without a selection, InstallComponent returns true, running nothing, for each component
        // that is not in state InstallerAvailable (for example one already up to date).
        if (!InstallComponent(selected, installer, *component, outcome.errorText))
        {
            Log(kCategory, LogLevel::Error, "Failed to run installer: ", QuotedPath(component->localPath));
            outcome.state = ProductState::InstallError;
            break;
        }
    }
    // Every component reports its state in order, tried or not, because ApplyOutcome applies the
    // list by index and ignores it when its size differs from the record's.
    for (const InstallerComponent& component : components)
        outcome.componentStates.push_back(component.state);
    return outcome;
}
} // namespace

InstallOutcome InstallProduct(const Installer& installer)
{
    // A selected component forces the component path even when UsesComponents is false.
    if (installer.UsesComponents() || !installer.GetSelectedComponent().empty())
        return InstallComponents(installer);
    return InstallSingleInstaller(installer);
}

InstallOutcome UninstallProduct(const Installer& installer)
{
    Log(kCategory, LogLevel::Notice, "Open", installer.IsSilent() ? " silent" : "", " uninstaller ",
        installer.GetUninstallerPath());
    // A path that MakeUninstallCommand refuses fails without contacting the helper.
    std::optional<std::string> command = MakeUninstallCommand(installer.GetUninstallerPath());
    bool uninstalled = command && RunHelperCommand(*command);
    // A refused or failed command leaves the record at 14 with an empty error text; only an "ok"
    // from the helper gives 15.
    return InstallOutcome{uninstalled ? ProductState::UninstallComplete : ProductState::UninstallInProgress, ""};
}

bool InstallComponent(const std::string& selectedComponent, const Installer& installer, InstallerComponent& component,
                      std::string& errorText)
{
    // Without a selection, only a component whose download is confirmed (InstallerAvailable) is
    // run, and the others count as done. With a selection, the component runs whatever its state.
    if (selectedComponent.empty() && component.state != ProductState::InstallerAvailable)
        return true;
    Log(kCategory, LogLevel::Notice, "Run ", component.localPath, " ", installer.GetRunArguments());
    try
    {
        return InstallComponentFile(installer, component, errorText);
    }
    catch (const std::exception& error)
    {
        // Only FailureToRun's text is kept, and it replaces errorText; the component's state is
        // not changed.
        errorText = FailureToRun(component.localPath, error).errorText;
        return false;
    }
}

bool RunInstaller(const std::string& path, bool silent)
{
    Log(kCategory, LogLevel::Notice, "Open", silent ? " silent" : "", " installer ", path);
    if (silent)
    {
        std::string homePart = HelperHomePart();
        Log(kCategory, LogLevel::Notice, "Silent install started (home: ", homePart, ")");
        std::optional<std::string> command = MakeInstallCommand(homePart, path);
        // A home or path that MakeInstallCommand refuses makes the run fail without contacting the
        // helper.
        return command && RunHelperCommand(*command);
    }
    // The stop is checked here only for opening the file for the user; the helper command above
    // obeys the stop on its own.
    if (InstallStop::IsRequested())
    {
        Log(kCategory, LogLevel::Warning, "Not opening ", path, " for the user: the install thread stops");
        return false;
    }
    Platform::ProgramCall open = Platform::OpenAndWaitCall(path);
    // Only -1, meaning the opener could not be started, counts as failure; any exit status of the
    // opener counts as opened.
    if (Platform::RunAndWait(open) != -1)
        return true;
    Log(kCategory, LogLevel::Error, "Cannot start ", open.Text());
    return false;
}
} // namespace Brivane::UpdateManager
