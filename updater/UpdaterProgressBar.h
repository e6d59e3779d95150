#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Brivane::Updater
{
/// The panel's progress bar: a juce::ProgressBar bound to a value that its owner changes and then reports
/// (ValueChanged). It moves towards a higher value within 0..1 as the framework's bar does (at most 0.0008 per
/// millisecond, a step every 30 ms) and takes any other value at once, but it runs its timer only while it is
/// moving: the framework's bar polls the value every 30 ms for as long as it is visible, which wakes a waiting
/// window some 33 times a second. Drawn through the look-and-feel's drawProgressBar, with the percentage as its
/// text while the shown value lies within 0..1. Message thread only.
class UpdaterProgressBar : public juce::ProgressBar
{
public:
    /// `value` must outlive the bar.
    explicit UpdaterProgressBar(double& value);

    /// Starts moving towards the bound value when it differs from the one shown.
    void ValueChanged();

protected:
    void paint(juce::Graphics& g) override;
    /// Moves only while visible; starts no polling timer.
    void visibilityChanged() override;

private:
    class StepTimer : public juce::Timer
    {
    public:
        explicit StepTimer(UpdaterProgressBar& bar) : bar(bar) {}
        void timerCallback() override { bar.Step(); }

    private:
        UpdaterProgressBar& bar;
    };

    void StartMoving();
    void Step();

    double& value;
    double shownValue;
    juce::uint32 lastStepTime = 0;
    StepTimer stepTimer{*this};
};
} // namespace Brivane::Updater
