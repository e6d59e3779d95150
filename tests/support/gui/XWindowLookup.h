#pragma once

// Include after any JUCE header: Xlib defines macros (None, Status, Bool) that clash with JUCE's names.
#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace Brivane::Testing
{
using DisplayConnection = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

/// While it lives, X protocol errors (a window that went away between two requests) are ignored instead of
/// ending the process, as Xlib's default handler does; requests sent meanwhile are answered before it ends.
/// One thread of the process at a time.
class ScopedXErrorTrap
{
public:
    explicit ScopedXErrorTrap(Display* display);
    ~ScopedXErrorTrap();
    ScopedXErrorTrap(const ScopedXErrorTrap&) = delete;
    ScopedXErrorTrap& operator=(const ScopedXErrorTrap&) = delete;

private:
    Display* display;
    int (*previous)(Display*, XErrorEvent*);
};

/// A connection to the X display `name` (for example ":3"); throws std::runtime_error when it cannot be opened.
DisplayConnection OpenDisplay(const std::string& name);

/// The shown window whose name property (in any text encoding) is `name`, searched from the root down;
/// throws std::runtime_error when there is none. Windows that go away during the search are passed over.
Window FindShownWindow(Display* display, const std::string& name);
} // namespace Brivane::Testing
