/*
 * Holds the _XSETTINGS_S0 selection on a display for as long as the object lives. The constructor
 * puts a property with one string setting on a 1x1 window and makes that window the selection's
 * owner. The destructor closes the connection.
 */
#include "bench/XSettingsOwner.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Brivane::Bench
{
namespace
{
constexpr std::uint8_t kStringSetting = 1;

void AppendCard32(std::vector<unsigned char>& bytes, std::uint32_t value)
{
    // Lowest byte first, to match the LSBFirst order that the property declares.
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<unsigned char>(value >> shift));
}

void AppendPadded(std::vector<unsigned char>& bytes, const std::string& text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
    // Pads by the length of the whole buffer, which works because each string starts on a
    // four-byte boundary.
    while (bytes.size() % 4 != 0)
        bytes.push_back(0);
}

/// The XSETTINGS property, least significant byte first: serial 1 and one string setting.
std::vector<unsigned char> SettingsProperty(const std::string& name, const std::string& value)
{
    // The byte order and three unused bytes come first, then the serial and a setting count of 1.
    std::vector<unsigned char> bytes{LSBFirst, 0, 0, 0};
    AppendCard32(bytes, 1);
    AppendCard32(bytes, 1);
    // The setting's type and an unused byte, then the name's length in two bytes, low byte first.
    bytes.push_back(kStringSetting);
    bytes.push_back(0);
    bytes.push_back(static_cast<unsigned char>(name.size()));
    bytes.push_back(static_cast<unsigned char>(name.size() >> 8));
    AppendPadded(bytes, name);
    // The setting's own serial, then the value's length.
    AppendCard32(bytes, 0);
    AppendCard32(bytes, static_cast<std::uint32_t>(value.size()));
    AppendPadded(bytes, value);
    return bytes;
}
} // namespace

XSettingsOwner::XSettingsOwner(const std::string& displayName) : display(XOpenDisplay(displayName.c_str()))
{
    if (display == nullptr)
        throw std::runtime_error("cannot open the display " + displayName);
    const Atom selection = XInternAtom(display, "_XSETTINGS_S0", False);
    const Atom settings = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
    if (XGetSelectionOwner(display, selection) != None)
    {
        XCloseDisplay(display);
        throw std::runtime_error("the display " + displayName + " has a settings manager already");
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const std::vector<unsigned char> property = SettingsProperty("Net/ThemeName", "Adwaita");
    XChangeProperty(display, window, settings, settings, 8, PropModeReplace, property.data(),
                    static_cast<int>(property.size()));
    // The property is set before the selection is taken, so a client that finds the owner can
    // already read it.
    XSetSelectionOwner(display, selection, window, CurrentTime);
    // Sends the requests, so the ownership holds before the constructor returns.
    XSync(display, False);
}

XSettingsOwner::~XSettingsOwner()
{
    // The selection and the window go with the connection.
    XCloseDisplay(display);
}
} // namespace Brivane::Bench
