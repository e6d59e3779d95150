#pragma once

#include "updatemanager/src/manager/UpdateManager.h"
#include "updatemanager/src/records/EventSource.h"
#include "updatemanager/src/records/Events.h"
#include "updatemanager/src/records/ProductKey.h"
#include "updater/RunEnd.h"
#include "updater/RunLocks.h"
#include "updater/UpdaterPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <string>
#include <vector>

namespace Brivane::Updater
{
/// The updater's one window and the driver of the update: it owns the update manager, registers the one
/// product of the command line, launches its forced download, polls the manager every 50 ms and turns each
/// product state into what the panel shows and into the next step (a resumed download, the silent install,
/// the end of the run). The step that knows how the run ends decides it once (GetRunEnd) and asks the
/// application to quit (closeButtonPressed), which then reads it.
///
/// Runs of the updater keep apart through locks (RunLocks) held from before the download starts until the window is
/// destroyed: a run that finds its product's lock taken ends at once, without a relaunch and without touching the
/// files of the run that holds it; a run whose download file is another product's run's meanwhile shows its window
/// and waits, tick after tick, until the file is free, then downloads.
///
/// Order: construct (while UpdaterLookAndFeel is the default look-and-feel), Start once, let the message
/// loop run, destroy. A run that cannot begin says why on standard error (but for a server answer it cannot use and a
/// download that the manager does not launch) and ends without showing the window, or, after waiting for its download
/// files, with the window shown. An exception that reaches one of the window's callbacks ends the run as
/// "Update failed.". Destruction waits for an install that runs on the install thread. Message thread only.
class UpdaterWindow : public juce::DocumentWindow,
                      public IEventListener<UpdateManager::ProductChangedEvent>,
                      public juce::Timer
{
public:
    /// `server` empty: the built-in resources server; `affinity` empty: no affinity header.
    UpdaterWindow(const std::string& sku, const std::string& server, const std::string& affinity);
    ~UpdaterWindow() override;

    /// Asks the application to quit; a run not decided yet ends as closed.
    void closeButtonPressed() override;

    /// Registers the product, checks the download and lock folders, takes its lock and those of its download files,
    /// launches its forced download, shows the window and starts the timer. While another run holds a download file
    /// the window shows and the timer asks for it again at each tick. Asks to quit without showing the window when
    /// the run cannot begin: a folder or lock that cannot be used, no usable description from the server, a download
    /// that cannot be launched, or the product's lock held by another run.
    virtual void Start();
    /// Stops the timer and the product-changed events (the destructor does the same).
    virtual void Stop();
    void OnEvent(const UpdateManager::ProductChangedEvent& event) override;
    void timerCallback() override;

    /// The "Launch Installer" action: opens the installer for the user.
    void OnLaunchInstaller();

    /// How the run ends, once a step has decided it; nothing while it goes on (a quit request of the system then
    /// ends it as closed).
    const std::optional<RunEnd>& GetRunEnd() const { return runEnd; }

    /// The folder of the downloads of every window made afterwards, in place of the system's; "" restores it.
    static void SetDownloadRootForTesting(const std::string& folder);

protected:
    /// For subclasses that watch the run (tests).
    UpdaterPanel& GetPanel() { return panel; }
    UpdateManager::UpdateManager& GetUpdateManager() { return updateManager; }

private:
    /// The log window: hidden, and nothing shows it; its close button only hides it.
    class SecondaryWindow : public juce::DocumentWindow
    {
    public:
        SecondaryWindow();
        void closeButtonPressed() override;
    };

    /// The steps of Start that end the run when they fail.
    void BeginUpdate();
    void PrepareFolders();
    void TakeProductLock();
    /// Launches the forced download once the locks of its files are taken; while another run holds one, does
    /// nothing and gives that file ("" otherwise).
    std::string LaunchDownloadWhenItsFilesAreFree();
    /// The files of the product's download: its installer and its components.
    std::vector<std::string> DownloadFiles();
    /// Decides how the run ends, unless it is decided already.
    void EndRun(RunEnd end);
    /// The run cannot begin: says `why` on standard error.
    void CannotBegin(const std::string& why);
    void HandleEventState(int state);
    void HandleTickState(int state);
    void ResumeOrGiveUp();
    /// "Install failed." with the buttons once the install started; else the end of the run.
    void ShowFailure(bool reportedByEvent);
    void EndRunAsFailed();
    void ReportProductMissing();
    double DownloadProgress();
    /// The installer's progress when it is known (0 or more).
    void FollowInstallProgress();
    /// Runs one callback's work; an exception ends the run as "Update failed.".
    template <typename Work>
    void Guarded(Work&& work);

    UpdaterPanel panel;
    SecondaryWindow logWindow;
    // Declared before the manager, so that they are released only after the manager has ended the install thread.
    std::optional<RunLocks> locks;
    UpdateManager::UpdateManager updateManager;
    std::optional<RunEnd> runEnd;
    UpdateManager::ProductKey productKey;
    bool waitingForFiles = false; // another run holds a file of the download, which is not launched yet
    bool installStarted = false;
    int retryCount = 0; // resumptions in a row since a report of a running download or a resumption that gained
};
} // namespace Brivane::Updater
