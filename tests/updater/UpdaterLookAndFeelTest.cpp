/*
 * Tests UpdaterLookAndFeel by drawing each thing it styles into an offscreen ARGB image through
 * Render and checking pixels with the shared image helpers. The styled parts are flat panel
 * buttons, whose corners stay square on connected edges, and the progress bar with its text. They
 * also include the document-window title bar with its icon, and the close button that draws a
 * cross. Fixtures build the framework components these drawing calls read from, and each test gets
 * its own UpdaterLookAndFeel member. Colours are compared as ARGB hex strings, so a change in any
 * one channel fails the test.
 */
#include "updater/UpdaterLookAndFeel.h"
#include "updater/UpdaterCloseButton.h"

#include "tests/support/gui/ImagePixels.h"
#include "tests/support/gui/MessageDispatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace
{
using namespace Brivane::Updater;
using Brivane::Testing::Argb;
using Brivane::Testing::ArgbAt;
using Brivane::Testing::BoundsOfPixels;
using Brivane::Testing::CountDifferingPixels;
using Brivane::Testing::CountPixels;
using Brivane::Testing::DispatchMessagesUntil;

// The lighter button colour is what a button is filled with when it is highlighted, pressed, or
// both.
constexpr juce::uint32 kPanelButtonColour = 0xFF47464D;
constexpr juce::uint32 kLighterPanelButtonColour = 0xFF7B7A7F;
constexpr juce::uint32 kBarForeground = 0xFF00BCFA;
constexpr juce::uint32 kBarBackground = 0xFFEEEEEE;
constexpr juce::uint32 kWindowBackground = 0xFFF7F7F7;
// The window background overlaid with black, in the framework's integer arithmetic: 2 % (inactive) and 5 %
// (active) for the title bar, 40 % and 70 % for its text.
constexpr juce::uint32 kInactiveTitleBar = 0xFFF1F1F1;
constexpr juce::uint32 kActiveTitleBar = 0xFFE9E9E9;
constexpr juce::uint32 kInactiveTitleText = 0xFF939393;
constexpr juce::uint32 kActiveTitleText = 0xFF4A4A4A;

// Starts from a cleared, fully transparent image. Width and height are raised to at least 1, so
// that a 0 x 0 request still gives a 1 x 1 image to inspect.
juce::Image Render(int width, int height, const std::function<void(juce::Graphics&)>& draw)
{
    juce::Image image(juce::Image::ARGB, juce::jmax(1, width), juce::jmax(1, height), true);
    juce::Graphics g(image);
    draw(g);
    return image;
}

// True when no pixel has any alpha: it counts the pixels with nonzero alpha over the whole image
// and expects none.
bool IsTransparent(const juce::Image& image)
{
    return CountPixels(image, image.getBounds(), [](juce::Colour c) { return c.getAlpha() != 0; }) == 0;
}

// A solid 10 x 20 image; its 1:2 shape lets the icon test see that scaling keeps proportions (18
// high gives 9 wide).
juce::Image RedIcon()
{
    juce::Image icon(juce::Image::ARGB, 10, 20, true);
    icon.clear(icon.getBounds(), juce::Colours::red);
    return icon;
}

class UpdaterLookAndFeelTest : public testing::Test
{
protected:
    // Calls drawButtonBackground directly rather than painting the button, so only the
    // look-and-feel's background drawing is measured. connectedEdges takes ConnectedEdgeFlags
    // bits.
    juce::Image RenderButton(int width, int height, int connectedEdges, bool highlighted, bool down)
    {
        juce::TextButton button("Quit");
        button.setSize(width, height);
        button.setConnectedEdges(connectedEdges);
        return Render(
            width, height,
            [&](juce::Graphics& g)
            { lookAndFeel.drawButtonBackground(g, button, juce::Colour(kPanelButtonColour), highlighted, down); });
    }

    // The bar watches a double it holds by reference, so value must outlive the drawing. The
    // look-and-feel is set on the bar so that the bar's colour lookups resolve through it, and it
    // is cleared again before the bar goes out of scope.
    juce::Image RenderBar(double progress, const juce::String& text)
    {
        double value = progress;
        juce::ProgressBar bar(value);
        bar.setLookAndFeel(&lookAndFeel);
        bar.setSize(450, 40);
        juce::Image image =
            Render(450, 40, [&](juce::Graphics& g) { lookAndFeel.drawProgressBar(g, bar, 450, 40, progress, text); });
        bar.setLookAndFeel(nullptr);
        return image;
    }

    // Components that point at this object must drop it before it is destroyed. TitleBarTest's
    // window is a derived-class member, so it is destroyed first.
    UpdaterLookAndFeel lookAndFeel;
};

TEST_F(UpdaterLookAndFeelTest, ButtonIsFilledFlatAndLighterWhenHighlightedOrDown)
{
    const struct
    {
        bool highlighted;
        bool down;
        juce::uint32 colour;
    } cases[] = {{false, false, kPanelButtonColour},
                 {true, false, kLighterPanelButtonColour},
                 {false, true, kLighterPanelButtonColour},
                 {true, true, kLighterPanelButtonColour}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(std::string("highlighted ") + (row.highlighted ? "yes" : "no") + ", down " +
                     (row.down ? "yes" : "no"));
        const juce::Image image = RenderButton(110, 30, 0, row.highlighted, row.down);
        const std::string colour = Argb(juce::Colour(row.colour));
        // One colour from edge to edge: no outline, no gradient.
        for (auto [x, y] : {std::pair{55, 15}, {55, 1}, {55, 28}, {1, 15}, {108, 15}, {20, 5}, {90, 25}})
            EXPECT_EQ(ArgbAt(image, x, y), colour) << x << "," << y;
        // The outermost corner pixels are wholly transparent, which a rounded corner gives and a
        // square one would not.
        EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0);
        EXPECT_EQ(image.getPixelAt(109, 29).getAlpha(), 0);
    }
}

TEST_F(UpdaterLookAndFeelTest, CornersOnConnectedEdgesStaySquare)
{
    using Edges = juce::Button::ConnectedEdgeFlags;
    // Each flag squares the two corners on its own edge, and combined flags square the union. So
    // left plus bottom leaves only the top-right corner rounded.
    const struct
    {
        const char* name;
        int edges;
        bool topLeft, topRight, bottomLeft, bottomRight; // square corners
    } cases[] = {
        {"none", 0, false, false, false, false},
        {"left", Edges::ConnectedOnLeft, true, false, true, false},
        {"right", Edges::ConnectedOnRight, false, true, false, true},
        {"top", Edges::ConnectedOnTop, true, true, false, false},
        {"bottom", Edges::ConnectedOnBottom, false, false, true, true},
        {"left and bottom", Edges::ConnectedOnLeft | Edges::ConnectedOnBottom, true, false, true, true},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        const juce::Image image = RenderButton(110, 30, row.edges, false, false);
        // A pixel one in from the corner is wholly inside a square corner and partly outside a rounded one.
        const auto isSquare = [&](int x, int y) { return image.getPixelAt(x, y).getAlpha() == 255; };
        EXPECT_EQ(isSquare(1, 1), row.topLeft);
        EXPECT_EQ(isSquare(108, 1), row.topRight);
        EXPECT_EQ(isSquare(1, 28), row.bottomLeft);
        EXPECT_EQ(isSquare(108, 28), row.bottomRight);
    }
}

// Nothing is drawn even while highlighted. The 0 x 0 case relies on Render widening the image to 1
// x 1.
TEST_F(UpdaterLookAndFeelTest, ButtonOfOnePixelOrLessDrawsNothing)
{
    for (auto [width, height] : {std::pair{1, 30}, {30, 1}, {0, 0}})
    {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        EXPECT_TRUE(IsTransparent(RenderButton(width, height, 0, true, false)));
    }
}

TEST_F(UpdaterLookAndFeelTest, BarIsFilledUpToTheProgress)
{
    const std::string foreground = Argb(juce::Colour(kBarForeground));
    const std::string background = Argb(juce::Colour(kBarBackground));
    // Both bar colours come from the look-and-feel's own colour table, which the bar in RenderBar
    // picks up.
    EXPECT_EQ(Argb(lookAndFeel.findColour(juce::ProgressBar::foregroundColourId)), foreground);
    EXPECT_EQ(Argb(lookAndFeel.findColour(juce::ProgressBar::backgroundColourId)), background);
    const struct
    {
        double progress;
        int filled; // pixels from the left
    } cases[] = {{-1.0, 0}, {0.0, 0}, {0.25, 112}, {0.5, 225}, {1.0, 450}, {1.5, 450}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.progress);
        const juce::Image image = RenderBar(row.progress, {});
        EXPECT_EQ(CountPixels(image, {0, 0, row.filled, 40}, [&](juce::Colour c) { return Argb(c) != foreground; }), 0);
        EXPECT_EQ(CountPixels(image, {row.filled, 0, 450 - row.filled, 40},
                              [&](juce::Colour c) { return Argb(c) != background; }),
                  0);
    }
}

TEST_F(UpdaterLookAndFeelTest, BarTextIsBlackOverTheFillAndWhiteOverTheRest)
{
    const juce::Image image = RenderBar(0.5, "50%");
    const juce::Rectangle<int> filled(0, 0, 225, 40);
    const juce::Rectangle<int> empty(225, 0, 225, 40);
    const auto isDark = [](juce::Colour c) { return c.getGreen() < 0x40 && c.getBlue() < 0x40; };
    const auto isWhite = [](juce::Colour c) { return c.getRed() > 0xF8 && c.getGreen() > 0xF8 && c.getBlue() > 0xF8; };
    // Antialiased glyph edges blend with the bar, so the checks bound one channel instead of
    // matching whole colours. Over the fill, red must stay 0, which dark text on that fill keeps
    // and white text would break. Over the rest, red stays at least 0xEE.
    EXPECT_GT(CountPixels(image, filled, isDark), 10);
    EXPECT_EQ(CountPixels(image, filled, [](juce::Colour c) { return c.getRed() != 0; }), 0) << "white on the fill";
    EXPECT_GT(CountPixels(image, empty, isWhite), 10);
    EXPECT_EQ(CountPixels(image, empty, [](juce::Colour c) { return c.getRed() < 0xEE; }), 0) << "black on the rest";

    // Any pixel that is neither bar colour counts as text ink, and its box must be centred on the
    // bar at (225, 20).
    const juce::Rectangle<int> text = BoundsOfPixels(image, image.getBounds(),
                                                     [](juce::Colour c)
                                                     {
                                                         const std::string argb = Argb(c);
                                                         return argb != "FF00BCFA" && argb != "FFEEEEEE";
                                                     });
    EXPECT_NEAR(text.getCentreX(), 225, 2);
    EXPECT_NEAR(text.getCentreY(), 20, 2);
    EXPECT_GE(text.getHeight(), 10) << "bold, 45 % of the bar's height";
    EXPECT_LE(text.getHeight(), 18);
}

// A real DocumentWindow, not put on the desktop, supplies the title, text colour and active state
// that drawDocumentWindowTitleBar reads. It starts inactive.
class TitleBarTest : public UpdaterLookAndFeelTest
{
protected:
    TitleBarTest() : window("Auto Update", juce::Colour(kWindowBackground), juce::DocumentWindow::closeButton, false)
    {
        window.setSize(500, 166);
    }

    // titleSpaceX and onLeft are what the framework would pass after laying out the title. The
    // tests show the title centres on the full 500-pixel bar whatever they are, and only
    // titleSpaceW limits its width.
    juce::Image RenderTitleBar(int titleSpaceX, int titleSpaceW, const juce::Image* icon, bool onLeft)
    {
        return Render(
            500, 46,
            [&](juce::Graphics& g)
            { lookAndFeel.drawDocumentWindowTitleBar(window, g, 500, 46, titleSpaceX, titleSpaceW, icon, onLeft); });
    }

    // Bounding box of every pixel that differs from the given background colour.
    static juce::Rectangle<int> InkBounds(const juce::Image& image, juce::uint32 background)
    {
        const std::string fill = Argb(juce::Colour(background));
        return BoundsOfPixels(image, image.getBounds(), [&](juce::Colour c) { return Argb(c) != fill; });
    }

    // CountPixels is used only to visit each pixel. The lambda keeps the one with the lowest
    // perceived brightness and returns false, so the count is discarded. An image with no pixel
    // darker than white returns white.
    static std::string DarkestPixel(const juce::Image& image)
    {
        juce::Colour darkest = juce::Colours::white;
        CountPixels(image, image.getBounds(),
                    [&](juce::Colour c)
                    {
                        if (c.getPerceivedBrightness() < darkest.getPerceivedBrightness())
                            darkest = c;
                        return false;
                    });
        return Argb(darkest);
    }

    juce::DocumentWindow window;
};

TEST_F(TitleBarTest, TitleIsCentredOnTheWindowWhateverTheTitleSpace)
{
    const juce::Image image = RenderTitleBar(6, 440, nullptr, false);
    EXPECT_EQ(ArgbAt(image, 2, 2), Argb(juce::Colour(kInactiveTitleBar)));
    EXPECT_EQ(ArgbAt(image, 497, 43), Argb(juce::Colour(kInactiveTitleBar)));
    const juce::Rectangle<int> ink = InkBounds(image, kInactiveTitleBar);
    EXPECT_NEAR(ink.getCentreX(), 250, 3);
    EXPECT_NEAR(ink.getCentreY(), 23, 3);
    EXPECT_GE(ink.getHeight(), 12) << "bold, 40 % of the bar's height";
    EXPECT_LE(ink.getHeight(), 20);
    EXPECT_EQ(DarkestPixel(image), Argb(juce::Colour(kInactiveTitleText)));

    // Other title spaces and icon sides, with the width cut to 180, which still fits the short
    // title, must give exactly the same pixels.
    for (auto [titleSpaceX, onLeft] : {std::pair{100, true}, {0, false}, {300, true}})
    {
        SCOPED_TRACE(titleSpaceX);
        EXPECT_EQ(CountDifferingPixels(RenderTitleBar(titleSpaceX, 180, nullptr, onLeft), image), 0);
    }
}

TEST_F(TitleBarTest, TooLongTitleIsCutToTheTitleSpaceAndStillCentred)
{
    window.setName("Auto Update of a product whose name is far too long for the title bar");
    const juce::Image image = RenderTitleBar(6, 100, nullptr, false);
    const juce::Rectangle<int> ink = InkBounds(image, kInactiveTitleBar);
    // Cut to 100 pixels and centred on 250, the ink lies within 200..300. More than 80 pixels of
    // ink shows that the title is shortened, not dropped.
    EXPECT_GE(ink.getX(), 200);
    EXPECT_LE(ink.getX(), 203);
    EXPECT_LE(ink.getRight(), 300);
    EXPECT_GT(ink.getWidth(), 80);
}

TEST_F(TitleBarTest, TextColourOfTheWindowWins)
{
    // A text colour set on the window overrides the look-and-feel's inactive title colour.
    window.setColour(juce::DocumentWindow::textColourId, juce::Colours::red);
    const juce::Image image = RenderTitleBar(6, 440, nullptr, false);
    EXPECT_GT(CountPixels(image, image.getBounds(), [](juce::Colour c) { return Argb(c) == "FFFF0000"; }), 10);
}

TEST_F(TitleBarTest, IconIsDrawnAtTheLeftFadedWhileInactive)
{
    const juce::Image icon = RedIcon();
    const juce::Image image = RenderTitleBar(6, 440, &icon, false);
    // Font height 18.4: the icon is 18 high and 9 wide, centred in (25, 14, 13, 18).
    const juce::Rectangle<int> drawn =
        BoundsOfPixels(image, {0, 0, 100, 46}, [](juce::Colour c) { return c.getRed() > c.getGreen() + 40; });
    EXPECT_EQ(drawn, juce::Rectangle<int>(27, 14, 9, 18));
    // While the window is inactive the icon is drawn at 60 % opacity, so a pixel inside it matches
    // the bar colour blended 0.6 of the way to red. A tolerance of 2 per channel allows for
    // rounding.
    const juce::Colour faded = juce::Colour(kInactiveTitleBar).interpolatedWith(juce::Colours::red, 0.6f);
    const juce::Colour pixel = image.getPixelAt(31, 23);
    EXPECT_NEAR(pixel.getRed(), faded.getRed(), 2);
    EXPECT_NEAR(pixel.getGreen(), faded.getGreen(), 2);
    // Measuring only right of x 100 keeps the icon's pixels out of the title's centre.
    const juce::Image title = image.getClippedImage({100, 0, 400, 46});
    EXPECT_NEAR(InkBounds(title, kInactiveTitleBar).getCentreX() + 100, 250, 3);
}

TEST_F(TitleBarTest, ActiveWindowHasTheDarkerBarAndText)
{
    const juce::Image icon = RedIcon();
    window.addToDesktop();
    window.setVisible(true);
    window.toFront(true);
    // The window must really hold focus, so it is shown, brought to the front and messages are
    // pumped until it reports active. If it never does, the ASSERT ends the test before any pixel
    // checks.
    ASSERT_TRUE(DispatchMessagesUntil([&] { return window.isActiveWindow(); }));

    const juce::Image image = RenderTitleBar(6, 440, &icon, false);
    EXPECT_EQ(ArgbAt(image, 2, 2), Argb(juce::Colour(kActiveTitleBar)));
    EXPECT_EQ(ArgbAt(image, 31, 23), "FFFF0000") << "full opacity";
    EXPECT_EQ(DarkestPixel(image.getClippedImage({100, 0, 400, 46})), Argb(juce::Colour(kActiveTitleText)));
}

// Only the close type gets UpdaterCloseButton. The minimise and maximise types must still return
// some button.
TEST_F(UpdaterLookAndFeelTest, CloseButtonIsOurCrossAndTheOthersAreTheFrameworks)
{
    std::unique_ptr<juce::Button> close(lookAndFeel.createDocumentWindowButton(juce::DocumentWindow::closeButton));
    ASSERT_NE(dynamic_cast<UpdaterCloseButton*>(close.get()), nullptr);
    EXPECT_EQ(close->getName(), "close");
    for (int type : {juce::DocumentWindow::minimiseButton, juce::DocumentWindow::maximiseButton})
    {
        std::unique_ptr<juce::Button> other(lookAndFeel.createDocumentWindowButton(type));
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(dynamic_cast<UpdaterCloseButton*>(other.get()), nullptr) << type;
    }
}

class CloseButtonTest : public UpdaterLookAndFeelTest
{
protected:
    juce::Image RenderCloseButton(int width, int height, bool highlighted, bool down)
    {
        // The static_cast relies on the close type always giving an UpdaterCloseButton, which the
        // test above checks. paintButton is called directly with the given states.
        std::unique_ptr<juce::Button> button(lookAndFeel.createDocumentWindowButton(juce::DocumentWindow::closeButton));
        button->setSize(width, height);
        return Render(width, height,
                      [&](juce::Graphics& g)
                      { static_cast<UpdaterCloseButton&>(*button).paintButton(g, highlighted, down); });
    }

    // Only pixels more than half opaque count, so antialiased fringes do not widen the box.
    static juce::Rectangle<int> Cross(const juce::Image& image)
    {
        return BoundsOfPixels(image, image.getBounds(), [](juce::Colour c) { return c.getAlpha() > 128; });
    }
};

TEST_F(CloseButtonTest, BlackCrossCentredWithoutBackground)
{
    const juce::Image image = RenderCloseButton(200, 200, false, false);
    EXPECT_EQ(ArgbAt(image, 100, 100), "FF000000");
    EXPECT_EQ(image.getPixelAt(100, 70).getAlpha(), 0) << "between the arms";
    EXPECT_EQ(image.getPixelAt(2, 2).getAlpha(), 0) << "no background";
    // d = 100 x 0.65: the cross fills the square of side 71.5 centred on the button.
    const juce::Rectangle<int> cross = Cross(image);
    EXPECT_NEAR(cross.getX(), 64, 1);
    EXPECT_NEAR(cross.getWidth(), 71, 2);
    EXPECT_EQ(cross.getCentre(), juce::Point<int>(100, 100));
    EXPECT_EQ(image.getPixelAt(cross.getX() + 6, cross.getY() + 6).getAlpha(), 255) << "an arm ends in the corner";

    // Sizes follow the shorter side. On 200 x 100, d = 50 x 0.65 = 32.5, and the square side of
    // 1.1 d is about 35.75, centred at (100, 50).
    const juce::Rectangle<int> wide = Cross(RenderCloseButton(200, 100, false, false));
    EXPECT_NEAR(wide.getWidth(), 35, 2);
    EXPECT_NEAR(wide.getHeight(), 35, 2);
    EXPECT_EQ(wide.getCentre(), juce::Point<int>(100, 50));
}

TEST_F(CloseButtonTest, HighlightedCrossIsGreyAndPressedCrossSmaller)
{
    const juce::Image highlighted = RenderCloseButton(200, 200, true, false);
    EXPECT_EQ(ArgbAt(highlighted, 100, 100), "FF5F5F5F");
    // Highlighting changes only the colour, not the cross's size.
    EXPECT_EQ(Cross(highlighted), Cross(RenderCloseButton(200, 200, false, false)));

    // While pressed the framework draws it highlighted too; d = 100 x 0.6, a square of side 66.
    const juce::Image pressed = RenderCloseButton(200, 200, true, true);
    EXPECT_EQ(ArgbAt(pressed, 100, 100), "FF5F5F5F");
    const juce::Rectangle<int> cross = Cross(pressed);
    EXPECT_NEAR(cross.getX(), 67, 1);
    EXPECT_NEAR(cross.getWidth(), 66, 2);
    EXPECT_EQ(cross.getCentre(), juce::Point<int>(100, 100));
    // Pressed but not highlighted stays black, so only the highlighted flag changes the colour.
    EXPECT_EQ(ArgbAt(RenderCloseButton(200, 200, false, true), 100, 100), "FF000000");
}
} // namespace
