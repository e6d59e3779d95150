#pragma once

#include "updater/UpdaterProgressBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

namespace Brivane::Updater
{
/// The content of the updater window: a status text over a progress bar, or, in place of the bar, the two
/// buttons "Launch Installer" and "Quit". The owner says what to show and gives the buttons' actions; the
/// panel decides nothing itself. It paints nothing of its own, so the window's background shows through;
/// its children draw through the look-and-feel (UpdaterLookAndFeel).
///
/// Message thread only. A new value shows within a few ticks of the progress bar, moving towards it; the bar
/// stays still, without a timer, while the value does not change.
class UpdaterPanel : public juce::Component, public juce::Button::Listener
{
public:
    /// The actions may be empty: a click on that button then does nothing.
    UpdaterPanel(const juce::String& name, std::function<void()> onLaunchInstaller, std::function<void()> onQuit);

    void SetStatusText(const std::string& text);

    /// 0 to 1 is a fraction; a negative value means that no progress is known (an empty bar without text).
    void SetProgress(double value);

    /// Shows the two buttons and hides the progress bar, or the other way round.
    void ShowButtons(bool show);

    void resized() override;
    void buttonClicked(juce::Button* button) override;

private:
    double progress = 0.0; // bound to progressBar, so declared before it
    juce::Label statusLabel{"message", {}};
    UpdaterProgressBar progressBar{progress};
    juce::TextButton launchInstallerButton{"Launch Installer"};
    juce::TextButton quitButton{"Quit"};
    std::function<void()> onLaunchInstaller;
    std::function<void()> onQuit;
};
} // namespace Brivane::Updater
