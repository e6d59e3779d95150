/*
 * Takes a picture of an X window by running xwd into a temporary folder, converting its dump to
 * PNG with ImageMagick and loading the PNG with JUCE. The folder and both files go away when the
 * call returns.
 */
#include "tests/support/gui/ScreenCapture.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/XWindowLookup.h"

#include <chrono>
#include <stdexcept>
#include <vector>

namespace Brivane::Testing
{
namespace
{
/// Runs a tool to its end; throws with its messages when it fails.
void RunTool(const std::vector<std::string>& arguments, const TempDir& folder)
{
    ChildProcess::Streams streams;
    streams.errorFile = folder.File("errors");
    ChildProcess tool(arguments, streams);
    // WaitFor gives no status when time ran out, so the message can tell a non-zero exit from a
    // timeout.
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
        xwd.insert(xwd.end(), {"-id", std::to_string(FindShownWindow(OpenDisplay(display).get(), window))});
    RunTool(xwd, folder);
    // The real ImageMagick by its path: another convert may come first in PATH.
    RunTool({"/usr/bin/convert", "xwd:" + dump, "png:" + picture}, folder);
    juce::Image image = juce::ImageFileFormat::loadFrom(juce::File(picture));
    if (!image.isValid())
        throw std::runtime_error("cannot read the picture of window " + window + " of X display " + display);
    return image;
}
} // namespace Brivane::Testing
