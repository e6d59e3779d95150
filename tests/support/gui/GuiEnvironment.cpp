#include "tests/support/gui/GuiEnvironment.h"

#include <stdexcept>

namespace Brivane::Testing
{
namespace
{
const XvfbServer* runningServer = nullptr;
} // namespace

void GuiEnvironment::SetUp()
{
    try
    {
        Start();
    }
    catch (const std::exception& error)
    {
        // A fatal failure here keeps every test from running, with the reason.
        GTEST_FAIL() << "no X server for the GUI tests: " << error.what();
    }
}

void GuiEnvironment::Start()
{
    // With an application factory set JUCE runs as a standalone application, as the updater does: it then
    // handles X errors itself (a bare server without window manager refuses some window-manager
    // properties) instead of leaving them to Xlib, whose default handler ends the process. Nothing calls it.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    server = std::make_unique<XvfbServer>();
    display = std::make_unique<ScopedEnvironment>("DISPLAY", server->DisplayName());
    juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    runningServer = server.get();
}

void GuiEnvironment::TearDown()
{
    runningServer = nullptr;
    juce.reset();
    display.reset();
    server.reset();
    juce::JUCEApplicationBase::createInstance = nullptr;
}

const XvfbServer& GuiEnvironment::Server()
{
    if (!runningServer)
        throw std::logic_error("the GUI test environment is not set up");
    return *runningServer;
}
} // namespace Brivane::Testing
