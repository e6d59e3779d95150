// One empty window of the GUI framework, of the updater window's size, and nothing else, until the process is
// ended: the updater benchmark measures its CPU use as the framework's own share of a waiting window's.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
class BareWindow : public juce::DocumentWindow
{
public:
    BareWindow() : juce::DocumentWindow("Bare Window", juce::Colour(0xFFF7F7F7), juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar(false);
        setTitleBarHeight(46);
        centreWithSize(500, 166);
        setVisible(true);
    }

    void closeButtonPressed() override { juce::JUCEApplicationBase::quit(); }
};

class BareWindowApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Bare Window"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String&) override { window = std::make_unique<BareWindow>(); }
    void shutdown() override { window.reset(); }

private:
    std::unique_ptr<BareWindow> window;
};
} // namespace

START_JUCE_APPLICATION(BareWindowApplication)
