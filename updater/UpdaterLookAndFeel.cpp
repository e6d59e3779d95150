/*
 * Draws the updater window's controls. The constructor sets the progress bar's fill colour, and
 * the overrides replace LookAndFeel_V3's button background, progress bar and title bar. The close
 * button is built from a cross in the unit square, which UpdaterCloseButton scales to its own
 * size. Every size comes from the component's bounds at paint time, so nothing is kept between
 * calls.
 */
#include "updater/UpdaterLookAndFeel.h"

#include "updater/UpdaterCloseButton.h"

#include <cmath>

namespace Brivane::Updater
{
namespace
{
juce::Font BoldFontOfHeight(float height)
{
    // Clamped to the range 0.1 to 10000, so a zero or negative component height still gives a
    // positive font height.
    return juce::Font(juce::jlimit(0.1f, 10000.0f, height), juce::Font::bold);
}
} // namespace

UpdaterLookAndFeel::UpdaterLookAndFeel()
{
    setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFF00BCFA));
}

void UpdaterLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                              const juce::Colour& backgroundColour, bool shouldDrawButtonAsHighlighted,
                                              bool shouldDrawButtonAsDown)
{
    // The outline is one pixel smaller and starts at 0.5, which keeps the curved edge inside the
    // bounds; for example, a 110x30 button draws a 109x29 rectangle from (0.5, 0.5).
    const float width = static_cast<float>(button.getWidth()) - 1.0f;
    const float height = static_cast<float>(button.getHeight()) - 1.0f;
    if (!(width > 0.0f && height > 0.0f))
        return;

    const bool left = button.isConnectedOnLeft();
    const bool right = button.isConnectedOnRight();
    const bool top = button.isConnectedOnTop();
    const bool bottom = button.isConnectedOnBottom();
    juce::Path outline;
    // A corner stays curved only when neither side that meets at it is connected to a neighbour; a
    // button connected on the left gets square top-left and bottom-left corners.
    outline.addRoundedRectangle(0.5f, 0.5f, width, height, 4.0f, 4.0f, !(left || top), !(right || top),
                                !(left || bottom), !(right || bottom));

    const bool lighter = shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown;
    g.setColour(lighter ? backgroundColour.brighter(0.4f) : backgroundColour);
    g.fillPath(outline);
}

void UpdaterLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                         double progress, const juce::String& textToShow)
{
    g.setColour(bar.findColour(juce::ProgressBar::backgroundColourId));
    g.fillRect(0, 0, width, height);

    // A negative value means that no progress is known: it draws as an empty bar.
    const double fraction = juce::jlimit(0.0, 1.0, progress);
    // The filled width is truncated: a 200-pixel bar at 0.456 fills 91 pixels.
    const int filled = static_cast<int>(fraction * width);
    g.setColour(bar.findColour(juce::ProgressBar::foregroundColourId));
    g.fillRect(0, 0, filled, height);

    if (textToShow.isEmpty())
        return;
    g.setFont(BoldFontOfHeight(static_cast<float>(height) * 0.45f));
    const juce::Rectangle<int> textArea(0, 0, width, height);
    const auto drawClipped = [&](juce::Colour colour, juce::Rectangle<int> clip)
    {
        juce::Graphics::ScopedSaveState savedState(g);
        g.reduceClipRegion(clip);
        g.setColour(colour);
        g.drawText(textToShow, textArea, juce::Justification::centred, false);
    };
    // The text is drawn twice with complementary clips, black over the filled part and white over
    // the rest, so a letter that crosses the fill edge changes colour within itself.
    drawClipped(juce::Colours::black, {0, 0, filled, height});
    drawClipped(juce::Colours::white, {filled, 0, static_cast<int>((1.0 - fraction) * width), height});
}

void UpdaterLookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int /*w*/, int h,
                                                    int /*titleSpaceX*/, int titleSpaceW, const juce::Image* icon,
                                                    bool /*drawTitleTextOnLeft*/)
{
    const bool active = window.isActiveWindow();
    const juce::Colour background = window.getBackgroundColour();
    g.setColour(background.contrasting(active ? 0.05f : 0.02f));
    g.fillAll();

    const juce::Font font = BoldFontOfHeight(static_cast<float>(h) * 0.4f);
    g.setFont(font);
    const juce::String title = window.getName();
    // Rounded up, so the integer width never falls short of the measured title.
    int textWidth = static_cast<int>(std::ceil(font.getStringWidthFloat(title)));

    if (icon != nullptr)
    {
        const int iconHeight = static_cast<int>(font.getHeight());
        // The icon keeps its aspect ratio at the font's height, plus a 4-pixel gap; for example, a
        // 32x32 icon with a 16-pixel font takes 20 pixels.
        const int iconSpace = icon->getWidth() * iconHeight / icon->getHeight() + 4;
        textWidth = juce::jmin(titleSpaceW, textWidth + iconSpace);
        g.setOpacity(active ? 1.0f : 0.6f);
        g.drawImageWithin(*icon, 25, (h - iconHeight) / 2, iconSpace, iconHeight, juce::RectanglePlacement::centred,
                          false);
        // The icon's space counted only towards the clamp to titleSpaceW; the text gets what
        // remains.
        textWidth -= iconSpace;
    }
    else
    {
        textWidth = juce::jmin(titleSpaceW, textWidth);
    }

    const int textColourId = juce::DocumentWindow::textColourId;
    // A text colour set on the window or on this look-and-feel takes precedence; otherwise the
    // colour is derived from the background and is fainter when the window is inactive.
    if (window.isColourSpecified(textColourId) || isColourSpecified(textColourId))
        g.setColour(window.findColour(textColourId));
    else
        g.setColour(background.contrasting(active ? 0.7f : 0.4f));
    g.drawText(title, (window.getWidth() - textWidth) / 2, 0, textWidth, h, juce::Justification::centredLeft, true);
}

juce::Button* UpdaterLookAndFeel::createDocumentWindowButton(int buttonType)
{
    if (buttonType != juce::DocumentWindow::closeButton)
        return LookAndFeel_V3::createDocumentWindowButton(buttonType);

    constexpr float thickness = 0.168f;
    juce::Path cross;
    // Two thick diagonals of the unit square; since the button scales the path to fit, only the
    // thickness ratio matters.
    cross.addLineSegment(juce::Line<float>(0.0f, 0.0f, 1.0f, 1.0f), thickness);
    cross.addLineSegment(juce::Line<float>(1.0f, 0.0f, 0.0f, 1.0f), thickness);
    return new UpdaterCloseButton("close", cross);
}
} // namespace Brivane::Updater
