#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <string>

namespace Brivane::Testing
{
/// A colour as eight hexadecimal digits, alpha first ("FF47464D"), for readable comparisons.
std::string Argb(juce::Colour colour);

/// The colour of one pixel (not premultiplied), as Argb writes it.
std::string ArgbAt(const juce::Image& image, int x, int y);

/// The smallest rectangle that holds every pixel of `area` whose colour `matches`; empty when none does.
juce::Rectangle<int> BoundsOfPixels(const juce::Image& image, juce::Rectangle<int> area,
                                    const std::function<bool(juce::Colour)>& matches);

/// How many pixels of `area` have a colour that `matches`.
int CountPixels(const juce::Image& image, juce::Rectangle<int> area, const std::function<bool(juce::Colour)>& matches);

/// How many pixels differ between two images; every pixel of the larger area counts where they do not overlap.
int CountDifferingPixels(const juce::Image& first, const juce::Image& second);
} // namespace Brivane::Testing
