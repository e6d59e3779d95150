#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace Brivane::Testing
{
/// A picture of a window on an X display, as the X server shows it: `window` is the name (title) of a shown
/// window, or "root" for the whole screen. The window is looked up by its name property (in any text
/// encoding), the picture taken with xwd and turned into PNG by ImageMagick's convert. Throws
/// std::runtime_error, with the tools' messages, when no shown window has that name or a tool fails or
/// takes longer than 30 s.
juce::Image CaptureWindow(const std::string& display, const std::string& window = "root");
} // namespace Brivane::Testing
