#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace Brivane::Testing
{
/// Clicks the left mouse button at `position` (in the window's own coordinates) in the shown window named
/// `window` on an X display, as a user would: the pointer moves there, the button goes down and up. The events
/// are sent to the window directly, so no window manager or input extension is needed. Throws
/// std::runtime_error when there is no such window.
void ClickInWindow(const std::string& display, const std::string& window, juce::Point<int> position);
} // namespace Brivane::Testing
