#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Brivane::Updater
{
/// The updater window's flat look: buttons with curved corners and no outline, a one-colour progress bar
/// whose text is black over the filled part and white over the rest, a title bar with the title centred on
/// the whole window, and a black cross as the close button (UpdaterCloseButton).
///
/// The application makes one instance the framework's default look-and-feel before the window is built;
/// it must outlive every component that draws through it. Everything runs on the message thread.
class UpdaterLookAndFeel : public juce::LookAndFeel_V3
{
public:
    UpdaterLookAndFeel();

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                         const juce::String& textToShow) override;

    /// `w`, `titleSpaceX` and `drawTitleTextOnLeft` are not used: the title is centred on the window's width.
    void drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h, int titleSpaceX,
                                    int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;

    /// The close button is an UpdaterCloseButton named "close"; the others are the base class's. The caller
    /// owns the button.
    juce::Button* createDocumentWindowButton(int buttonType) override;
};
} // namespace Brivane::Updater
