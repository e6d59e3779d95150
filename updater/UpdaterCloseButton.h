#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Brivane::Updater
{
/// The title-bar close button: a filled shape (a cross, see UpdaterLookAndFeel) in black, grey while the
/// mouse is over it, slightly smaller while it is pressed, with no background of its own. The window's
/// title bar owns it; it is painted on the message thread.
class UpdaterCloseButton : public juce::Button
{
public:
    UpdaterCloseButton(const juce::String& name, const juce::Path& shape);

    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    juce::Path shape;
};
} // namespace Brivane::Updater
