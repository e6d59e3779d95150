/*
 * Animates the displayed progress towards the shared value. ValueChanged, or the bar becoming
 * visible, starts stepTimer with a 30 ms period. Each Step raises shownValue by at most 0.0008 per
 * elapsed millisecond and stops the timer at the target, and paint draws shownValue rather than
 * the live value.
 */
#include "updater/UpdaterProgressBar.h"

namespace Brivane::Updater
{
namespace
{
constexpr int kStepPeriodMs = 30;
constexpr double kMostRisePerMs = 0.0008;

bool IsFraction(double value)
{
    // 1 is excluded, so a finished target is shown at once.
    return value >= 0.0 && value < 1.0;
}
} // namespace

UpdaterProgressBar::UpdaterProgressBar(double& value)
    : juce::ProgressBar(value), value(value), shownValue(juce::jlimit(0.0, 1.0, value))
{
}

void UpdaterProgressBar::ValueChanged()
{
    // A running timer already reads the latest value in Step, so it is not restarted.
    if (value != shownValue && isVisible() && !stepTimer.isTimerRunning())
        StartMoving();
}

void UpdaterProgressBar::paint(juce::Graphics& g)
{
    juce::String percentage;
    if (shownValue >= 0.0 && shownValue <= 1.0)
        percentage << juce::roundToInt(shownValue * 100.0) << '%';
    getLookAndFeel().drawProgressBar(g, *this, getWidth(), getHeight(), shownValue, percentage);
}

void UpdaterProgressBar::visibilityChanged()
{
    if (!isVisible())
        stepTimer.stopTimer();
    else if (value != shownValue)
        StartMoving();
}

void UpdaterProgressBar::StartMoving()
{
    lastStepTime = juce::Time::getMillisecondCounter();
    stepTimer.startTimer(kStepPeriodMs);
}

void UpdaterProgressBar::Step()
{
    const juce::uint32 now = juce::Time::getMillisecondCounter();
    const double elapsedMs = static_cast<double>(now - lastStepTime);
    lastStepTime = now;

    const double target = value;
    if (shownValue < target && IsFraction(target) && IsFraction(shownValue))
        shownValue = juce::jmin(shownValue + kMostRisePerMs * elapsedMs, target);
    else
        shownValue = target;
    if (shownValue == target)
        stepTimer.stopTimer();
    repaint();
    if (juce::AccessibilityHandler* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent(juce::AccessibilityEvent::valueChanged);
}
} // namespace Brivane::Updater
