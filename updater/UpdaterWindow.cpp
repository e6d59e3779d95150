/*
 * Drives one product's update from one window. Start registers the product, prepares the download
 * and lock folders, and takes the product lock and then the download-file locks before it launches
 * a forced download. After that, product-changed events (HandleEventState) and a 50 ms timer
 * (HandleTickState) read the manager's product state and turn it into panel text, progress,
 * resumptions, the silent install or the end of the run. Each callback runs its work through
 * Guarded. EndRun records the outcome once and stops the timer and the events; the timer tick or
 * closeButtonPressed then asks the application to quit.
 */
#include "updater/UpdaterWindow.h"

#include "basictools/EncipheredHeaderConstants.h"
#include "basictools/Exception.h"
#include "basictools/HeaderConstants.h"
#include "platform/UserPrivateFolder.h"
#include "updatemanager/src/manager/DownloadMode.h"
#include "updatemanager/src/manager/DownloadProgress.h"
#include "updatemanager/src/manager/LaunchDownloadFlags.h"
#include "updatemanager/src/manager/LaunchInstallFlags.h"
#include "updatemanager/src/records/ProductState.h"

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace Brivane::Updater
{
namespace
{
using namespace UpdateManager::ProductState;

// The header name is kept enciphered with kUnitKey and is deciphered by AffinityHeaderName only
// when the constructor gets a non-empty affinity.
constexpr auto kStoredAffinityHeaderName = EncipherAtBuild("Brv-Affinity", kUnitKey);

const juce::Colour kConstructionColour(0xFFD3D3D3);
const juce::Colour kBackgroundColour(0xFFF7F7F7);
const juce::Colour kLogWindowColour(0xFFFFFFFF);
constexpr int kPanelWidth = 500;
constexpr int kPanelHeight = 120;
constexpr int kTitleBarHeight = 46;
constexpr int kTimerPeriodMs = 50;
// The pause blocks the message thread after each resumption; together with kMostResumptions it
// bounds how long a download that keeps pausing is retried.
constexpr auto kPauseAfterResume = std::chrono::milliseconds(200);
constexpr int kMostResumptions = 5;

const std::string kDownloading = "Downloading latest version...";
const std::string kInstalling = "Install in progress...";
const std::string kUpdateFailed = "Update failed.";
const std::string kInstallFailed = "Install failed.";

// The folder is a function-local static, so a folder set by SetDownloadRootForTesting applies to
// every window constructed afterwards; empty means the manager's own root is kept.
std::string& DownloadRootForTesting()
{
    static std::string folder;
    return folder;
}

std::string AffinityHeaderName()
{
    // The buffer has the stored name's length because the deciphered text has the same number of
    // bytes as the enciphered one.
    std::string name(kStoredAffinityHeaderName.size(), '\0');
    RC4Decipher(name.data(), kStoredAffinityHeaderName.data(), kUnitKey, name.size());
    return name;
}

bool IsFailure(int state)
{
    // An install that ends in "install error" is shown like the other failures.
    return state == DownloadError || state == Error || state == InstallError;
}

// OnLaunchInstaller uses this to ignore clicks while an installer opened by an earlier click is
// still running.
bool IsInstallRunning(int state)
{
    return state == InstallerStart || state == InstallInProgress;
}
} // namespace

UpdaterWindow::SecondaryWindow::SecondaryWindow()
    : juce::DocumentWindow("Log window", kLogWindowColour, juce::DocumentWindow::allButtons, true)
{
}

void UpdaterWindow::SecondaryWindow::closeButtonPressed()
{
    setVisible(false);
}

UpdaterWindow::UpdaterWindow(const std::string& sku, const std::string& server, const std::string& affinity)
    : juce::DocumentWindow("Auto Update", kConstructionColour, juce::DocumentWindow::closeButton, true),
      panel(
          "main", [this] { OnLaunchInstaller(); }, [this] { closeButtonPressed(); }),
      updateManager("", server.empty() ? DefaultResourcesServer : server, PlatformMac,
                    UpdateManager::DownloadMode::Immediate, {}),
      productKey(sku, ProductTypeSoft)
{
    // The root is set here, before Start, so that PrepareFolders and DownloadFiles both work on
    // the test folder.
    if (!DownloadRootForTesting().empty())
        updateManager.SetDownloadRoot(DownloadRootForTesting());
    if (!affinity.empty())
        updateManager.SetExtraParameters({{AffinityHeaderName(), affinity}});
}

UpdaterWindow::~UpdaterWindow()
{
    // Repeats Stop so that a window destroyed while its run is still undecided gets no further
    // ticks or events.
    stopTimer();
    updateManager.Unsubscribe(this);
}

void UpdaterWindow::SetDownloadRootForTesting(const std::string& folder)
{
    DownloadRootForTesting() = folder;
}

void UpdaterWindow::closeButtonPressed()
{
    // EndRun ignores a second decision, so the run ends as Closed only when no step has decided it
    // yet; for example, after InstallComplete it stays Completed.
    EndRun(RunEnd::Closed);
    juce::JUCEApplicationBase::quit();
}

void UpdaterWindow::Start()
{
    panel.setBounds(0, 0, kPanelWidth, kPanelHeight);
    setBackgroundColour(kBackgroundColour);
    setOpaque(true);
    retryCount = 0;

    BeginUpdate();
    // BeginUpdate may already have decided the run; the application then quits before setVisible,
    // so the window never shows.
    if (runEnd)
    {
        closeButtonPressed();
        return;
    }

    panel.SetStatusText(kDownloading);
    setUsingNativeTitleBar(false);
    setTitleBarHeight(kTitleBarHeight);
    if (juce::Button* close = getCloseButton())
        close->setLookAndFeel(&juce::LookAndFeel::getDefaultLookAndFeel());
    centreWithSize(kPanelWidth, kPanelHeight);
    setTitleBarTextCentred(true);
    setVisible(true);
    // The content is non-owned because the panel is a member that the window itself destroys.
    setContentNonOwned(&panel, true);
    toFront(true);
    setAlwaysOnTop(true);
    // The timer also starts for a run that is waiting for download files, because each tick asks
    // for those files again.
    startTimer(kTimerPeriodMs);
}

void UpdaterWindow::BeginUpdate()
{
    try
    {
        updateManager.AddProduct(UpdateManager::ProductDescription(productKey, productKey.key, "0.0", ""));
        updateManager.Subscribe(this);
        // GetProductState throws out_of_range for a product the manager lacks, and the catch below
        // ends the run as CannotBegin. Unknown or Error end it without a message.
        const int state = updateManager.GetProductState(productKey);
        if (state == Unknown || state == Error)
            return EndRun(RunEnd::CannotBegin);
        PrepareFolders();
        // Each step is checked before the next because a step that failed leaves locks empty or
        // untaken, and the following steps dereference locks.
        if (runEnd)
            return;
        // The locks come before the forced launch deletes earlier files: those may be another run's download.
        TakeProductLock();
        if (runEnd)
            return;
        const std::string held = LaunchDownloadWhenItsFilesAreFree();
        if (!held.empty())
            std::cerr << "updater: another run is using " << held << "; this one waits until it is free" << std::endl;
    }
    catch (const std::out_of_range&)
    {
        EndRun(RunEnd::CannotBegin);
    }
}

void UpdaterWindow::PrepareFolders()
{
    // The registration has made the download folder when it could; its problem is told here.
    std::string problem;
    if (Platform::EnsureUserPrivateFolder(updateManager.GetDownloadRoot(), problem).empty())
        return CannotBegin("updater: cannot use the download folder: " + problem);
    const std::string lockFolder = Platform::EnsureUserLockFolder(updateManager.GetDownloadRoot(), problem);
    if (lockFolder.empty())
        return CannotBegin("updater: cannot use the lock folder: " + problem);
    // The locks exist only once both folders can be used, which is what lets TakeProductLock and
    // LaunchDownloadWhenItsFilesAreFree dereference them.
    locks.emplace(lockFolder);
}

void UpdaterWindow::TakeProductLock()
{
    std::string problem;
    switch (locks->TakeProduct(productKey.key, problem))
    {
    case RunLocks::Outcome::Taken:
        return;
    // Another run holding the product ends this one quietly as AnotherRunUpdates, without
    // CannotBegin's message. Only Failed falls through to the message below.
    case RunLocks::Outcome::HeldElsewhere:
        std::cerr << "updater: another run is updating " << productKey.key
                  << "; this one ends without changing anything" << std::endl;
        return EndRun(RunEnd::AnotherRunUpdates);
    case RunLocks::Outcome::Failed:
        break;
    }
    CannotBegin("updater: cannot lock the update of " + productKey.key + ": " + problem);
}

std::string UpdaterWindow::LaunchDownloadWhenItsFilesAreFree()
{
    std::string problem;
    switch (locks->TakeDownloads(DownloadFiles(), problem))
    {
    case RunLocks::Outcome::Taken:
        break;
    // For this outcome `problem` names the held file. It is returned for Start's message, and
    // timerCallback keeps calling again while waitingForFiles is set.
    case RunLocks::Outcome::HeldElsewhere:
        waitingForFiles = true;
        return problem;
    case RunLocks::Outcome::Failed:
        CannotBegin("updater: cannot lock the download of " + productKey.key + ": " + problem);
        return {};
    }
    waitingForFiles = false;
    // A launch the manager refuses ends the run without a message on standard error.
    if (!updateManager.LaunchDownload(productKey, UpdateManager::LaunchDownloadFlags::Force, "", ""))
        EndRun(RunEnd::CannotBegin);
    return {};
}

std::vector<std::string> UpdaterWindow::DownloadFiles()
{
    const UpdateManager::Installer& installer = updateManager.GetProductInfo(productKey).installer;
    // The installer path comes first and each component's local path follows, all taken from the
    // product info that BeginUpdate registered.
    std::vector<std::string> files{installer.GetInstallerPath()};
    for (const UpdateManager::InstallerComponent& component : installer.GetComponents())
        files.push_back(component.localPath);
    return files;
}

void UpdaterWindow::EndRun(RunEnd end)
{
    if (runEnd)
        return;
    runEnd = end;
    // The run is over: what the product does from now on (a pass that finds the interrupted download's file gone,
    // say) must not show on the window any more.
    Stop();
}

void UpdaterWindow::CannotBegin(const std::string& why)
{
    std::cerr << why << std::endl;
    EndRun(RunEnd::CannotBegin);
}

void UpdaterWindow::Stop()
{
    stopTimer();
    updateManager.Unsubscribe(this);
}

void UpdaterWindow::OnEvent(const UpdateManager::ProductChangedEvent&)
{
    Guarded(
        [this]
        {
            int state = 0;
            try
            {
                // An out_of_range here means the product is no longer registered, and the run ends
                // as failed.
                state = updateManager.GetProductState(productKey);
            }
            catch (const std::out_of_range&)
            {
                ReportProductMissing();
                return;
            }
            HandleEventState(state);
        });
}

void UpdaterWindow::timerCallback()
{
    Guarded(
        [this]
        {
            // While the download is not launched, the manager is not polled at all; the tick only
            // retries the locks.
            if (waitingForFiles)
            {
                LaunchDownloadWhenItsFilesAreFree();
                return;
            }
            // States are updated and completed installs processed before the state is read, so the
            // state reflects this tick.
            updateManager.UpdateProductStates();
            updateManager.ProcessCompletedInstalls();
            try
            {
                HandleTickState(updateManager.GetProductState(productKey));
            }
            catch (const std::out_of_range&)
            {
                ReportProductMissing();
            }
        });
    // This check comes after Guarded, so an end decided during this tick, including one caused by
    // an exception, quits at once.
    if (runEnd)
        closeButtonPressed();
}

void UpdaterWindow::OnLaunchInstaller()
{
    Guarded(
        [this]
        {
            // The installer opened by an earlier click is still running: nothing to do until it ends.
            if (IsInstallRunning(updateManager.GetProductState(productKey)))
                return;
            updateManager.RefreshProduct(productKey);
            // Once the installer is launched, the window no longer stays above others.
            if (updateManager.LaunchInstall(productKey, UpdateManager::LaunchInstallFlags::None, "", "", ""))
                setAlwaysOnTop(false);
        });
}

void UpdaterWindow::HandleEventState(int state)
{
    switch (state)
    {
    case UpdateNeeded:
    case DownloadInProgress:
        // A report of a running download restarts the count of resumptions in a row.
        retryCount = 0;
        panel.SetStatusText(kDownloading);
        panel.SetProgress(DownloadProgress());
        break;
    case DownloadPaused:
    case DownloadInterrupted:
        ResumeOrGiveUp();
        break;
    case DownloadError:
    case Error:
    case InstallError:
        ShowFailure(/*reportedByEvent=*/true);
        break;
    case InstallerAvailable:
        // Repeated InstallerAvailable events launch the silent install only once; installStarted
        // also makes later failures show as install failures.
        if (installStarted)
            break;
        installStarted = true;
        updateManager.LaunchInstall(productKey, UpdateManager::LaunchInstallFlags::Silent, "", "", "");
        panel.SetStatusText(kInstalling);
        // A negative value marks that no install progress is known yet; FollowInstallProgress
        // replaces it once the installer reports one.
        panel.SetProgress(-1.0);
        break;
    case InstallInProgress:
        panel.SetStatusText(kInstalling);
        FollowInstallProgress();
        break;
    case InstallComplete:
        // Completed is decided before closeButtonPressed, whose Closed is then ignored.
        updateManager.CancelDownload(productKey);
        EndRun(RunEnd::Completed);
        closeButtonPressed();
        break;
    default:
        std::cout << "Update status not handled: " << state << std::flush;
        break;
    }
}

void UpdaterWindow::HandleTickState(int state)
{
    // Ticks only refresh progress or report failure; resumptions and the install launch are driven
    // by events alone.
    if (state == DownloadInProgress)
        panel.SetProgress(DownloadProgress());
    else if (IsFailure(state))
        ShowFailure(/*reportedByEvent=*/false);
    else if (state == InstallInProgress)
        FollowInstallProgress();
}

void UpdaterWindow::ResumeOrGiveUp()
{
    // A resumption that brought new bytes reports a running download as much as an event would: only resumptions
    // in a row that bring nothing end the run.
    const std::shared_ptr<UpdateManager::BackgroundDownloader>& downloader =
        updateManager.GetProductInfo(productKey).downloader;
    // Example: five resumptions that gain no bytes take retryCount from 0 to 5, and the sixth
    // report then ends the run as failed. One resumption that gains bytes resets the count to 0
    // first.
    if (downloader && downloader->GetBytesGained() > 0)
        retryCount = 0;
    if (retryCount >= kMostResumptions)
    {
        panel.SetProgress(0.0);
        EndRunAsFailed();
    }
    else
    {
        updateManager.LaunchDownload(productKey, UpdateManager::LaunchDownloadFlags::None, "", "");
        std::this_thread::sleep_for(kPauseAfterResume);
    }
    // The count rises in both branches, including the one that gives up, whose run is already
    // over.
    ++retryCount;
}

void UpdaterWindow::ShowFailure(bool reportedByEvent)
{
    // A failure found by a tick keeps the progress and the status text shown, and only ends the
    // run.
    if (reportedByEvent)
        panel.SetProgress(0.0);
    // After the install has started, a failure does not end the run: the buttons let the user
    // launch the installer again or close.
    if (installStarted)
    {
        panel.SetStatusText(kInstallFailed);
        panel.ShowButtons(true);
        return;
    }
    if (reportedByEvent)
        panel.SetStatusText(kUpdateFailed);
    EndRun(RunEnd::Failed);
}

void UpdaterWindow::EndRunAsFailed()
{
    panel.SetStatusText(kUpdateFailed);
    EndRun(RunEnd::Failed);
}

void UpdaterWindow::ReportProductMissing()
{
    std::cout << "Error: Product " << productKey.key << " not found" << std::flush;
    EndRunAsFailed();
}

double UpdaterWindow::DownloadProgress()
{
    const UpdateManager::BackgroundDownloader& downloader = *updateManager.GetProductInfo(productKey).downloader;
    // Read once, so that the items before it and the current one belong together.
    const int currentIndex = downloader.GetCurrentIndex();
    return UpdateManager::DownloadFraction(downloader.GetProgress(), currentIndex, downloader.GetItems(),
                                           downloader.GetTotalExpected());
}

void UpdaterWindow::FollowInstallProgress()
{
    const double progress = updateManager.GetProductInfo(productKey).installer.GetProgress();
    // A negative progress means the installer's progress is unknown, and the bar keeps its last
    // value.
    if (progress >= 0.0)
        panel.SetProgress(progress);
}

template <typename Work>
void UpdaterWindow::Guarded(Work&& work)
{
    try
    {
        work();
    }
    catch (const std::exception& error)
    {
        // Even when the run was already decided, the status still changes to "Update failed.",
        // while EndRun keeps the earlier decision.
        std::cerr << "Update failed: " << ExceptionText(error) << std::endl;
        panel.SetProgress(0.0);
        EndRunAsFailed();
    }
    catch (...)
    {
        std::cerr << "Update failed: unknown error" << std::endl;
        panel.SetProgress(0.0);
        EndRunAsFailed();
    }
}
} // namespace Brivane::Updater
