#pragma once

// Include after any JUCE header: Xlib defines macros (None, Status, Bool) that clash with JUCE's names.
#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace Brivane::Testing
{
using DisplayConnection = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

/// A connection to the X display `name` (for example ":3"); throws std::runtime_error when it cannot be opened.
DisplayConnection OpenDisplay(const std::string& name);

/// The shown window whose name property (in any text encoding) is `name`, searched from the root down;
/// throws std::runtime_error when there is none.
Window FindShownWindow(Display* display, const std::string& name);
} // namespace Brivane::Testing
