#include "tests/support/gui/ScreenCapture.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace Brivane::Testing
{
namespace
{
using DisplayConnection = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

bool HasName(Display* display, Window window, const std::string& name)
{
    XTextProperty property{};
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

std::optional<Window> FindShownWindow(Display* display, Window parent, const std::string& name)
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
        if (HasName(display, children[i], name) && IsShown(display, children[i]))
            found = children[i];
        else
            found = FindShownWindow(display, children[i], name);
    }
    if (children)
        XFree(children);
    return found;
}

std::string WindowId(const std::string& displayName, const std::string& name)
{
    const DisplayConnection display(XOpenDisplay(displayName.c_str()), &XCloseDisplay);
    if (!display)
        throw std::runtime_error("cannot open X display " + displayName);
    const std::optional<Window> window = FindShownWindow(display.get(), DefaultRootWindow(display.get()), name);
    if (!window)
        throw std::runtime_error("no shown window named '" + name + "' on X display " + displayName);
    return std::to_string(*window);
}

/// Runs a tool to its end; throws with its messages when it fails.
void RunTool(const std::vector<std::string>& arguments, const TempDir& folder)
{
    ChildProcess::Streams streams;
    streams.errorFile = folder.File("errors");
    ChildProcess tool(arguments, streams);
    const auto status = tool.WaitFor(std::chrono::seconds(30));
    if (status == 0)
        return;
    throw std::runtime_error(
        arguments.front() +
        (status ? " failed with status " + std::to_string(*status) : std::string(" took too long")) + ": " +
        ReadWholeFile(streams.errorFile));
}
} // namespace

juce::Image CaptureWindow(const std::string& display, const std::string& window)
{
    TempDir folder;
    const std::string dump = folder.File("capture.xwd");
    const std::string picture = folder.File("capture.png");
    std::vector<std::string> xwd{"/usr/bin/xwd", "-silent", "-display", display, "-out", dump};
    if (window == "root")
        xwd.push_back("-root");
    else
        xwd.insert(xwd.end(), {"-id", WindowId(display, window)});
    RunTool(xwd, folder);
    // The real ImageMagick by its path: another convert may come first in PATH.
    RunTool({"/usr/bin/convert", "xwd:" + dump, "png:" + picture}, folder);
    juce::Image image = juce::ImageFileFormat::loadFrom(juce::File(picture));
    if (!image.isValid())
        throw std::runtime_error("cannot read the picture of window " + window + " of X display " + display);
    return image;
}
} // namespace Brivane::Testing
