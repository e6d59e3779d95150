/*
 * Clicks in an X window by building a pointer motion, a button press and a button release by hand
 * and sending each of them to the window found by its title, over a short-lived display
 * connection.
 */
#include "tests/support/gui/WindowInput.h"

#include "tests/support/gui/XWindowLookup.h"

namespace Brivane::Testing
{
namespace
{
// The fields that the three events share; `type` and the state differ.
template <typename Event>
void Aim(Event& event, Display* display, Window window, juce::Point<int> position)
{
    event.display = display;
    event.window = window;
    event.root = DefaultRootWindow(display);
    event.subwindow = 0;
    event.time = CurrentTime;
    event.x = position.x;
    event.y = position.y;
    event.same_screen = True;
}

void Send(Display* display, Window window, XEvent& event, long mask)
{
    XSendEvent(display, window, True, mask, &event);
}
} // namespace

void ClickInWindow(const std::string& displayName, const std::string& windowName, juce::Point<int> position)
{
    const DisplayConnection display = OpenDisplay(displayName);
    const Window window = FindShownWindow(display.get(), windowName);
    // The trap ignores errors from a window that vanishes after the lookup, and when it ends it
    // syncs, so the events are sent before the connection closes.
    const ScopedXErrorTrap trap(display.get());

    XEvent motion{};
    motion.type = MotionNotify;
    Aim(motion.xmotion, display.get(), window, position);
    Send(display.get(), window, motion, PointerMotionMask);

    XEvent press{};
    press.type = ButtonPress;
    Aim(press.xbutton, display.get(), window, position);
    press.xbutton.button = Button1;
    Send(display.get(), window, press, ButtonPressMask);

    XEvent release = press;
    release.type = ButtonRelease;
    // The release carries the button that is still down in its state, as a real one would.
    release.xbutton.state = Button1Mask;
    Send(display.get(), window, release, ButtonReleaseMask);
}
} // namespace Brivane::Testing
