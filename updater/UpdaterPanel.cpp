/*
 * Lays out the updater window's content and routes its clicks. The owner calls SetStatusText,
 * SetProgress and ShowButtons; progress reaches the bar through a double the two share, and clicks
 * go to the stored callbacks. The buttons start hidden and the bar visible.
 */
#include "updater/UpdaterPanel.h"

#include <utility>

namespace Brivane::Updater
{
namespace
{
const juce::Colour kButtonColour(0xFF47464D);
const juce::Colour kButtonTextColour(0xFFFFFFFF);
} // namespace

UpdaterPanel::UpdaterPanel(const juce::String& name, std::function<void()> onLaunchInstaller,
                           std::function<void()> onQuit)
    : juce::Component(name), onLaunchInstaller(std::move(onLaunchInstaller)), onQuit(std::move(onQuit))
{
    statusLabel.setJustificationType(juce::Justification::centred);
    // The panel listens to both buttons, so buttonClicked tells them apart by address.
    for (juce::TextButton* button : {&launchInstallerButton, &quitButton})
    {
        button->setColour(juce::TextButton::buttonColourId, kButtonColour);
        button->setColour(juce::TextButton::textColourOffId, kButtonTextColour);
        button->setColour(juce::TextButton::textColourOnId, kButtonTextColour);
        button->addListener(this);
    }
    addAndMakeVisible(statusLabel);
    addAndMakeVisible(progressBar);
    // Added but hidden: the buttons appear only through ShowButtons.
    addChildComponent(launchInstallerButton);
    addChildComponent(quitButton);
}

void UpdaterPanel::SetStatusText(const std::string& text)
{
    // Decoded as UTF-8 with the string's byte count, so no terminator is needed.
    statusLabel.setText(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())),
                        juce::sendNotificationAsync);
}

void UpdaterPanel::SetProgress(double value)
{
    // The bar was built with a reference to this double; ValueChanged lets it start moving towards
    // the new value.
    progress = value;
    progressBar.ValueChanged();
}

void UpdaterPanel::ShowButtons(bool show)
{
    progressBar.setVisible(!show);
    launchInstallerButton.setVisible(show);
    quitButton.setVisible(show);
}

void UpdaterPanel::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    const int halfHeight = height / 2;
    // The bar's height is half the panel, up to 40. For example, a 400x200 panel puts a 350x40 bar
    // at y 135, and the buttons at x 45 and 245, y 145.
    const int barHeight = juce::jmin(halfHeight, 40);

    statusLabel.setBounds(0, 0, width, halfHeight);
    statusLabel.setFont(juce::Font(20.0f, juce::Font::plain));
    progressBar.setBounds(25, height - barHeight - 25, width - 50, barHeight);
    launchInstallerButton.setBounds(width / 4 - 55, height - 55, 110, 30);
    quitButton.setBounds((3 * width) / 4 - 55, height - 55, 110, 30);
}

void UpdaterPanel::buttonClicked(juce::Button* button)
{
    if (button == &launchInstallerButton && onLaunchInstaller)
        onLaunchInstaller();
    else if (button == &quitButton && onQuit)
        onQuit();
}
} // namespace Brivane::Updater
