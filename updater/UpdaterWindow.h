#pragma once

#include "platform/FileLock.h"
#include "updatemanager/src/manager/UpdateManager.h"
#include "updatemanager/src/records/EventSource.h"
#include "updatemanager/src/records/Events.h"
#include "updatemanager/src/records/ProductKey.h"
#include "updater/UpdaterPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace Brivane::Updater
{
/// The updater's one window and the driver of the update: it owns the update manager, registers the one
/// product of the command line, launches its forced download, polls the manager every 50 ms and turns each
/// product state into what the panel shows and into the next step (a resumed download, the silent install,
/// the end of the run). When the run is to end it asks the application to quit (closeButtonPressed); the
/// application then reads IsRelaunchRequested and IsUpdateCompleted.
///
/// One run at a time per product: from before its download starts until the window is destroyed, the window
/// holds the lock of the product's download (a lock file beside it); a run that finds the lock taken ends at
/// once, without a relaunch and without touching the files of the run that holds it.
///
/// Order: construct (while UpdaterLookAndFeel is the default look-and-feel), Start once, let the message
/// loop run, destroy. Start ends the process with status 1 when the update cannot begin. An exception that
/// reaches one of the window's callbacks ends the run as "Update failed.". Destruction waits for an install
/// that runs on the install thread. Message thread only.
class UpdaterWindow : public juce::DocumentWindow,
                      public IEventListener<UpdateManager::ProductChangedEvent>,
                      public juce::Timer
{
public:
    /// Exit status when the update cannot begin.
    static constexpr int kCannotBeginStatus = 1;

    /// `server` empty: the built-in resources server; `affinity` empty: no affinity header.
    UpdaterWindow(const std::string& sku, const std::string& server, const std::string& affinity);
    ~UpdaterWindow() override;

    void closeButtonPressed() override;

    /// Registers the product, takes the lock of its download, launches its forced download, shows the window
    /// and starts the timer. Ends the process with kCannotBeginStatus when the server gave no usable description,
    /// the lock cannot be taken or the download cannot be launched (without a message but for the lock). When
    /// another run holds the lock, says so on standard error and asks to quit, without showing the window.
    virtual void Start();
    /// Stops the timer and the product-changed events (the destructor does the same).
    virtual void Stop();
    void OnEvent(const UpdateManager::ProductChangedEvent& event) override;
    void timerCallback() override;

    /// The "Launch Installer" action: opens the installer for the user.
    void OnLaunchInstaller();

    bool IsRelaunchRequested() const { return relaunchRequested; }
    /// False makes the relaunch carry "--disable-auto-update".
    bool IsUpdateCompleted() const { return updateCompleted; }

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

    enum class Beginning
    {
        Begun,
        CannotBegin,
        AnotherRunUpdates,
    };
    /// Registration, the lock and the forced download.
    Beginning BeginUpdate();
    /// Begun when the lock is taken; the lock file is the product's download followed by ".lock".
    Beginning TakeDownloadLock();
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
    // Declared before the manager, so that it is released only after the manager has ended the install thread.
    std::unique_ptr<Platform::FileLock> downloadLock;
    UpdateManager::UpdateManager updateManager;
    bool quitRequested = false;
    UpdateManager::ProductKey productKey;
    bool relaunchRequested = false;
    bool updateCompleted = false;
    bool installStarted = false;
    int retryCount = 0; // resumptions in a row since a report of a running download or a resumption that gained
};
} // namespace Brivane::Updater
