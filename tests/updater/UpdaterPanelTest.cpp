/*
 * Tests UpdaterPanel, which holds a centred status label, a progress bar and two buttons that take
 * the bar's place when shown. Children are found by name through ChildComponent. Pixels come from
 * createComponentSnapshot with UpdaterLookAndFeel set. Where the bar animates or clicks arrive as
 * messages, DispatchMessagesUntil pumps the message loop until a condition holds. The fixture's
 * two button actions append their button's name to clicks, so both the order and the number of
 * runs can be checked.
 */
#include "updater/UpdaterPanel.h"
#include "updater/UpdaterLookAndFeel.h"

#include "tests/support/gui/ChildComponent.h"
#include "tests/support/gui/ImagePixels.h"
#include "tests/support/gui/MessageDispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using namespace Brivane::Updater;
using Brivane::Testing::Argb;
using Brivane::Testing::ArgbAt;
using Brivane::Testing::ChildComponent;
using Brivane::Testing::CountPixels;
using Brivane::Testing::DispatchMessagesUntil;

class UpdaterPanelTest : public testing::Test
{
protected:
    // lookAndFeel is declared before panel, so it outlives the panel, and the destructor unsets it
    // before either is destroyed.
    UpdaterPanelTest()
        : panel(
              "main", [this] { clicks.push_back("Launch Installer"); }, [this] { clicks.push_back("Quit"); })
    {
        panel.setLookAndFeel(&lookAndFeel);
        panel.setBounds(0, 0, 500, 120);
    }
    ~UpdaterPanelTest() override { panel.setLookAndFeel(nullptr); }

    juce::Label& Label() { return ChildComponent<juce::Label>(panel, "message"); }
    // The bar is the one child looked up by an empty name.
    juce::ProgressBar& Bar() { return ChildComponent<juce::ProgressBar>(panel, ""); }
    juce::TextButton& LaunchInstaller() { return ChildComponent<juce::TextButton>(panel, "Launch Installer"); }
    juce::TextButton& Quit() { return ChildComponent<juce::TextButton>(panel, "Quit"); }

    juce::Image Snapshot() { return panel.createComponentSnapshot(panel.getLocalBounds()); }

    UpdaterLookAndFeel lookAndFeel;
    std::vector<std::string> clicks;
    UpdaterPanel panel;
};

TEST_F(UpdaterPanelTest, LayoutFollowsTheSize)
{
    using Bounds = juce::Rectangle<int>;
    const struct
    {
        int width, height;
        Bounds label, bar, launchInstaller, quit;
    } cases[] = {
        {500, 120, {0, 0, 500, 60}, {25, 55, 450, 40}, {70, 65, 110, 30}, {320, 65, 110, 30}},
        {501, 121, {0, 0, 501, 60}, {25, 56, 451, 40}, {70, 66, 110, 30}, {320, 66, 110, 30}},
        {300, 60, {0, 0, 300, 30}, {25, 5, 250, 30}, {20, 5, 110, 30}, {170, 5, 110, 30}},
    };
    // At 501 x 121 the extra pixel widens the bar and moves the bar and buttons down by one, while
    // the label stays 60 high. At 300 x 60 the buttons keep 110 x 30 but the bar gets only 30
    // pixels of height.
    for (const auto& row : cases)
    {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        panel.setSize(row.width, row.height);
        EXPECT_EQ(Label().getBounds(), row.label);
        EXPECT_EQ(Bar().getBounds(), row.bar);
        EXPECT_EQ(LaunchInstaller().getBounds(), row.launchInstaller);
        EXPECT_EQ(Quit().getBounds(), row.quit);
    }
}

TEST_F(UpdaterPanelTest, StartsWithAnEmptyCentredTextOverTheBar)
{
    EXPECT_EQ(panel.getName(), "main");
    EXPECT_EQ(panel.getNumChildComponents(), 4);
    EXPECT_TRUE(Label().isVisible());
    EXPECT_TRUE(Bar().isVisible());
    EXPECT_FALSE(LaunchInstaller().isVisible());
    EXPECT_FALSE(Quit().isVisible());
    EXPECT_EQ(Label().getText(), "");
    EXPECT_EQ(Label().getJustificationType(), juce::Justification(juce::Justification::centred));
    EXPECT_EQ(Label().getFont(), juce::Font(20.0f, juce::Font::plain));
    for (juce::TextButton* button : {&LaunchInstaller(), &Quit()})
    {
        SCOPED_TRACE(button->getName());
        // Each button's text equals its name, which is what ChildComponent looks up.
        EXPECT_EQ(button->getButtonText(), button->getName());
        EXPECT_EQ(Argb(button->findColour(juce::TextButton::buttonColourId)), "FF47464D");
        EXPECT_EQ(Argb(button->findColour(juce::TextButton::textColourOffId)), "FFFFFFFF");
        EXPECT_EQ(Argb(button->findColour(juce::TextButton::textColourOnId)), "FFFFFFFF");
    }
}

TEST_F(UpdaterPanelTest, StatusTextIsShown)
{
    panel.SetStatusText("Downloading latest version...");
    EXPECT_EQ(Label().getText(), "Downloading latest version...");
    // The result is compared with juce::String::fromUTF8 of the same bytes, so SetStatusText must
    // read its input as UTF-8.
    panel.SetStatusText("Mise \xC3\xA0 jour");
    EXPECT_EQ(Label().getText(), juce::String::fromUTF8("Mise \xC3\xA0 jour"));
}

TEST_F(UpdaterPanelTest, ButtonsTakeThePlaceOfTheBar)
{
    panel.ShowButtons(true);
    EXPECT_FALSE(Bar().isVisible());
    EXPECT_TRUE(LaunchInstaller().isVisible());
    EXPECT_TRUE(Quit().isVisible());
    EXPECT_TRUE(Label().isVisible());

    const juce::Image image = Snapshot();
    EXPECT_EQ(ArgbAt(image, 75, 70), "FF47464D");
    EXPECT_EQ(ArgbAt(image, 325, 90), "FF47464D");
    // (30, 60) lies where the bar would be, and it is transparent once the buttons replace the
    // bar.
    EXPECT_EQ(image.getPixelAt(30, 60).getAlpha(), 0) << "no bar, and the panel paints nothing";
    EXPECT_GT(CountPixels(image, LaunchInstaller().getBounds(), [](juce::Colour c) { return Argb(c) == "FFFFFFFF"; }),
              10)
        << "white button text";

    panel.ShowButtons(false);
    EXPECT_TRUE(Bar().isVisible());
    EXPECT_FALSE(LaunchInstaller().isVisible());
    EXPECT_FALSE(Quit().isVisible());
}

TEST_F(UpdaterPanelTest, BarShowsTheProgressAndNothingWhenItIsUnknown)
{
    panel.setVisible(true);
    panel.SetProgress(0.5);
    // The bar moves towards the value; the fill ends at 25 + 0.5 x 450.
    const auto fillEndsAt = [&](int x)
    {
        const juce::Image image = Snapshot();
        // Row 57 is inside the bar. The fill ends at x when the pixel just left of x is foreground
        // and the pixel at x is background.
        return ArgbAt(image, x - 1, 57) == "FF00BCFA" && ArgbAt(image, x, 57) == "FFEEEEEE";
    };
    EXPECT_TRUE(DispatchMessagesUntil([&] { return fillEndsAt(250); }));
    // The percentage is drawn in white over the unfilled half.
    EXPECT_GT(CountPixels(Snapshot(), Bar().getBounds(), [](juce::Colour c) { return Argb(c) == "FFFFFFFF"; }), 10)
        << "percentage text";

    panel.SetProgress(-1.0);
    const juce::Rectangle<int> bar = Bar().getBounds();
    // A value of -1 must end as a plain background bar: no fill and no text.
    EXPECT_TRUE(DispatchMessagesUntil(
        [&] { return CountPixels(Snapshot(), bar, [](juce::Colour c) { return Argb(c) != "FFEEEEEE"; }) == 0; }))
        << "an empty bar without text";
}

/// Counts the repaints asked of the component that it is set on (which then owns it), and paints nothing.
class RepaintCounter : public juce::CachedComponentImage
{
public:
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override { return Count(); }
    bool invalidate(const juce::Rectangle<int>&) override { return Count(); }
    void releaseResources() override {}

    // Counts both whole and partial invalidations. Returning false from either does not stop the
    // count.
    int repaints = 0;

private:
    bool Count()
    {
        ++repaints;
        return false;
    }
};

TEST_F(UpdaterPanelTest, BarRepaintsOnceForEachNewValueThatItTakesAtOnce)
{
    panel.setVisible(true);
    auto* counter = new RepaintCounter;
    Bar().setCachedComponentImage(counter);
    // The count at this point is the baseline, so repaints from before the steps do not count.
    const int start = counter->repaints;
    // The framework's own bar polls the value and repaints on every poll while it lies below 0 or at 1 or above.
    const struct
    {
        double value;
        int repaints;
    } steps[] = {{-1.0, 1}, {-1.0, 1}, {1.0, 2}, {1.0, 2}, {0.0, 3}};
    for (const auto& step : steps)
    {
        panel.SetProgress(step.value);
        EXPECT_TRUE(DispatchMessagesUntil([&] { return counter->repaints - start >= step.repaints; }));
        // No more repaints follow while the value stays.
        DispatchMessagesUntil([&] { return counter->repaints - start > step.repaints; },
                              std::chrono::milliseconds(200));
        EXPECT_EQ(counter->repaints - start, step.repaints) << "after " << step.value;
    }
}

TEST_F(UpdaterPanelTest, EachButtonRunsItsAction)
{
    panel.setVisible(true);
    panel.ShowButtons(true);
    Quit().triggerClick();
    LaunchInstaller().triggerClick();
    Quit().triggerClick();
    // Clicks arrive as messages, so the loop is pumped until all three actions have run. They must
    // run in click order.
    ASSERT_TRUE(DispatchMessagesUntil([&] { return clicks.size() == 3; }));
    EXPECT_EQ(clicks, (std::vector<std::string>{"Quit", "Launch Installer", "Quit"}));
}

TEST(UpdaterPanelActionsTest, EmptyActionDoesNothing)
{
    bool quit = false;
    // An empty Launch Installer action must be skipped when clicked. The Quit click is sent after
    // it, so once quit is set the empty one has already been handled.
    UpdaterPanel panel("main", {}, [&] { quit = true; });
    panel.ShowButtons(true);
    ChildComponent<juce::TextButton>(panel, "Launch Installer").triggerClick();
    ChildComponent<juce::TextButton>(panel, "Quit").triggerClick();
    EXPECT_TRUE(DispatchMessagesUntil([&] { return quit; }));
}
} // namespace
