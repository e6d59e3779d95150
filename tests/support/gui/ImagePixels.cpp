/*
 * Pixel queries for test pictures. One template walks the part of an area that lies inside the
 * image and hands each pixel's colour to a visitor, and the bounding-box and counting functions
 * fill in that visitor.
 */
#include "tests/support/gui/ImagePixels.h"

namespace Brivane::Testing
{
namespace
{
template <typename Visit>
void ForEachPixel(const juce::Image& image, juce::Rectangle<int> area, Visit visit)
{
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    // Clipping to the image lets callers pass areas that reach past its edges; pixels outside are
    // skipped, never read.
    const juce::Rectangle<int> inside = area.getIntersection(image.getBounds());
    for (int y = inside.getY(); y < inside.getBottom(); ++y)
    {
        for (int x = inside.getX(); x < inside.getRight(); ++x)
            visit(x, y, pixels.getPixelColour(x, y));
    }
}
} // namespace

std::string Argb(juce::Colour colour)
{
    return colour.toDisplayString(true).toStdString();
}

std::string ArgbAt(const juce::Image& image, int x, int y)
{
    return Argb(image.getPixelAt(x, y));
}

juce::Rectangle<int> BoundsOfPixels(const juce::Image& image, juce::Rectangle<int> area,
                                    const std::function<bool(juce::Colour)>& matches)
{
    juce::Rectangle<int> bounds;
    ForEachPixel(image, area,
                 [&](int x, int y, juce::Colour colour)
                 {
                     if (!matches(colour))
                         return;
                     const juce::Rectangle<int> pixel(x, y, 1, 1);
                     // The first match starts the box, since a union with the empty default
                     // rectangle would take in its origin; matches at (3,4) and (5,2) give x 3, y
                     // 2, width 3, height 3.
                     bounds = bounds.isEmpty() ? pixel : bounds.getUnion(pixel);
                 });
    return bounds;
}

int CountPixels(const juce::Image& image, juce::Rectangle<int> area, const std::function<bool(juce::Colour)>& matches)
{
    int count = 0;
    ForEachPixel(image, area,
                 [&](int, int, juce::Colour colour)
                 {
                     if (matches(colour))
                         ++count;
                 });
    return count;
}

int CountDifferingPixels(const juce::Image& first, const juce::Image& second)
{
    const juce::Rectangle<int> common = first.getBounds().getIntersection(second.getBounds());
    // Pixels outside the overlap all count as differing: a 10x10 and an 8x12 image overlap in
    // 8x10, so 100 - 80 = 20 count before any comparison.
    const int outside = juce::jmax(first.getWidth() * first.getHeight(), second.getWidth() * second.getHeight()) -
                        common.getWidth() * common.getHeight();
    const juce::Image::BitmapData other(second, juce::Image::BitmapData::readOnly);
    int differing = 0;
    ForEachPixel(first, common,
                 [&](int x, int y, juce::Colour colour)
                 {
                     if (colour != other.getPixelColour(x, y))
                         ++differing;
                 });
    return outside + differing;
}
} // namespace Brivane::Testing
