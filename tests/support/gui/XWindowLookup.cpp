/*
 * Finds shown X windows by their exact title, walking the window tree depth first from the root.
 * It also wraps Xlib's display connection and error handler for scoped use.
 */
#include "tests/support/gui/XWindowLookup.h"

#include <X11/Xutil.h>

#include <cstring>
#include <optional>
#include <stdexcept>

namespace Brivane::Testing
{
namespace
{
bool HasName(Display* display, Window window, const std::string& name)
{
    XTextProperty property{};
    // A window without a name, or one already gone, is no match; the property bytes are freed on
    // every path that got them.
    if (!XGetWMName(display, window, &property) || !property.value)
        return false;
    // The raw bytes: the framework writes its titles as UTF8_STRING, which XFetchName (and so xwd -name)
    // does not read.
    const bool same = property.format == 8 && property.nitems == name.size() &&
                      std::memcmp(property.value, name.data(), name.size()) == 0;
    XFree(property.value);
    return same;
}

bool IsShown(Display* display, Window window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

int IgnoreError(Display*, XErrorEvent*)
{
    return 0;
}

std::optional<Window> FindShownWindowBelow(Display* display, Window parent, const std::string& name)
{
    Window root = 0;
    Window grandParent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &grandParent, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i)
    {
        // A window with the name that is not viewable is not returned; its subtree is searched
        // instead, and the loop stops at the first window found.
        if (HasName(display, children[i], name) && IsShown(display, children[i]))
            found = children[i];
        else
            found = FindShownWindowBelow(display, children[i], name);
    }
    if (children)
        XFree(children);
    return found;
}
} // namespace

ScopedXErrorTrap::ScopedXErrorTrap(Display* display) : display(display), previous(XSetErrorHandler(&IgnoreError)) {}

ScopedXErrorTrap::~ScopedXErrorTrap()
{
    // XSync makes the server answer every pending request while IgnoreError is still installed, so
    // late errors do not reach the previous handler.
    XSync(display, False);
    XSetErrorHandler(previous);
}

DisplayConnection OpenDisplay(const std::string& name)
{
    DisplayConnection display(XOpenDisplay(name.c_str()), &XCloseDisplay);
    if (!display)
        throw std::runtime_error("cannot open X display " + name);
    return display;
}

Window FindShownWindow(Display* display, const std::string& name)
{
    std::optional<Window> window;
    {
        // The trap ends inside this block, before the throw, so the previous handler is already
        // back in place.
        const ScopedXErrorTrap trap(display);
        window = FindShownWindowBelow(display, DefaultRootWindow(display), name);
    }
    if (!window)
        throw std::runtime_error("no shown window named '" + name + "' on X display " + DisplayString(display));
    return *window;
}
} // namespace Brivane::Testing
