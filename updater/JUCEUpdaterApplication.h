#pragma once

#include "updater/UpdaterLookAndFeel.h"
#include "updater/UpdaterWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Brivane::Updater
{
/// The updater's application object. JUCE's application runner creates it (CreateApplicationInstance),
/// calls `initialise` on the message thread, runs the message loop and calls `shutdown`.
///
/// `initialise` reads the command line (the usage texts and status 1 when it is not valid), ends with a
/// message on standard error and status 1 when there is no display to show a window on (DISPLAY not set or
/// empty included), makes the updater's look the default one, creates the window and starts the update.
/// `shutdown` takes the window's end of the run (RunEnd), from which RunUpdater relaunches the product or gives
/// the exit status after the loop, then destroys the window. Message thread only.
class JUCEUpdaterApplication : public juce::JUCEApplication
{
public:
    JUCEUpdaterApplication() = default;
    ~JUCEUpdaterApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;

private:
    std::unique_ptr<UpdaterWindow> window;
    std::unique_ptr<UpdaterLookAndFeel> lookAndFeel;
};

/// A new application object; JUCE's application runner owns it.
juce::JUCEApplicationBase* CreateApplicationInstance();

/// The whole program: runs the application with JUCE's application runner, then replaces the process
/// with the relaunch command when the run ends with one (status 1 when that fails), else releases the
/// logger and gives the run's exit status. The process's main thread only, once.
int RunUpdater(int argc, char* argv[]);
} // namespace Brivane::Updater
