/*
 * Checks the screen-capture test helper against a real window on the test display server. A panel
 * with its buttons shown is put in a document window styled like the updater's, and the capture is
 * retried until the server knows the window and has painted its Quit button. The window capture
 * and the full-screen capture must then agree with JUCE's own screen bounds, and naming an absent
 * window must throw std::runtime_error.
 */
#include "updater/UpdaterLookAndFeel.h"
#include "updater/UpdaterPanel.h"

#include "tests/support/gui/ChildComponent.h"
#include "tests/support/gui/GuiEnvironment.h"
#include "tests/support/gui/ImagePixels.h"
#include "tests/support/gui/MessageDispatch.h"
#include "tests/support/gui/ScreenCapture.h"

#include <gtest/gtest.h>

namespace
{
using namespace Brivane::Updater;
using Brivane::Testing::ArgbAt;
using Brivane::Testing::CaptureWindow;
using Brivane::Testing::ChildComponent;
using Brivane::Testing::DispatchMessagesUntil;
using Brivane::Testing::GuiEnvironment;

/// The updater's look as the default while a test runs, as the application sets it.
class DefaultLookAndFeel
{
public:
    // Made the default at construction and cleared at destruction, so it covers exactly the scope
    // of each test.
    DefaultLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel); }
    ~DefaultLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

private:
    UpdaterLookAndFeel lookAndFeel;
};

TEST(WindowCaptureTest, ShownWindowIsCapturedAsTheServerShowsIt)
{
    const DefaultLookAndFeel look;
    UpdaterPanel panel("main", {}, {});
    panel.setBounds(0, 0, 500, 120);
    // Shows the buttons, so the Quit button is visible and can be found by its colour.
    panel.ShowButtons(true);
    juce::DocumentWindow window("Capture Test", juce::Colour(0xFFF7F7F7), juce::DocumentWindow::closeButton);
    window.setUsingNativeTitleBar(false);
    window.setTitleBarHeight(46);
    window.setContentNonOwned(&panel, true);
    window.centreWithSize(window.getWidth(), window.getHeight());
    window.setVisible(true);

    const std::string display = GuiEnvironment::Server().DisplayName();
    const juce::Rectangle<int> bounds = window.getScreenBounds();
    const juce::Rectangle<int> quit = ChildComponent<juce::TextButton>(panel, "Quit").getScreenBounds();
    // A point 5 pixels inside the Quit button, moved from screen coordinates into the window's
    // own.
    const juce::Point<int> quitInWindow = quit.getPosition() - bounds.getPosition() + juce::Point<int>(5, 5);
    // The window may not be known to the server yet, or not painted: both are waited for.
    std::string lastError;
    juce::Image picture;
    ASSERT_TRUE(DispatchMessagesUntil(
        [&]
        {
            try
            {
                // Throws std::runtime_error while the server does not yet know the window; that
                // case is retried.
                picture = CaptureWindow(display, "Capture Test");
            }
            catch (const std::runtime_error& error)
            {
                lastError = error.what();
                return false;
            }
            // The capture counts only once the button's colour appears, that is, once the window
            // has been painted.
            return ArgbAt(picture, quitInWindow.x, quitInWindow.y) == "FF47464D";
        }))
        << lastError;
    EXPECT_EQ(picture.getBounds(), bounds.withZeroOrigin());

    const juce::Image screen = CaptureWindow(display);
    // The whole test display is expected to be 1280 by 1024.
    EXPECT_EQ(screen.getBounds(), juce::Rectangle<int>(0, 0, 1280, 1024));
    EXPECT_EQ(ArgbAt(screen, quit.getX() + 5, quit.getY() + 5), "FF47464D") << "the Quit button at " << quit.toString();
    EXPECT_EQ(ArgbAt(screen, bounds.getCentreX(), bounds.getBottom() - 5), "FFF7F7F7") << "window background";
}

TEST(WindowCaptureTest, MissingWindowIsAnError)
{
    // Naming a window that does not exist must throw rather than return an empty image.
    EXPECT_THROW(CaptureWindow(GuiEnvironment::Server().DisplayName(), "No Such Window"), std::runtime_error);
}
} // namespace
