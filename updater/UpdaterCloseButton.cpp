#include "updater/UpdaterCloseButton.h"

namespace Brivane::Updater
{
UpdaterCloseButton::UpdaterCloseButton(const juce::String& name, const juce::Path& shape)
    : juce::Button(name), shape(shape)
{
}

void UpdaterCloseButton::paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const float centreX = static_cast<float>(getWidth()) * 0.5f;
    const float centreY = static_cast<float>(getHeight()) * 0.5f;
    const float size = juce::jmin(centreX, centreY) * (shouldDrawButtonAsDown ? 0.6f : 0.65f);

    const juce::Colour black = juce::Colours::black;
    g.setColour(shouldDrawButtonAsHighlighted ? black.brighter(0.6f) : black);
    // An empty square or shape gives the identity transform: the shape is then filled as it is.
    g.fillPath(shape, shape.getTransformToScaleToFit(centreX - 0.55f * size, centreY - 0.55f * size, 1.1f * size,
                                                     1.1f * size, true));
}
} // namespace Brivane::Updater
