#pragma once

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/XvfbServer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>

namespace Brivane::Testing
{
/// Runs every test of a program on a private X server with JUCE's GUI set up on the main thread, which is
/// then the message thread. A GUI test program registers it once, at static initialisation:
///
///     const auto* const environment = testing::AddGlobalTestEnvironment(new Brivane::Testing::GuiEnvironment);
///
/// Listing the tests (as ctest's discovery does) starts nothing. JUCE is shut down before the server ends.
class GuiEnvironment : public testing::Environment
{
public:
    void SetUp() override;
    void TearDown() override;

    /// The running server; only between SetUp and TearDown.
    static const XvfbServer& Server();

private:
    void Start();

    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<ScopedEnvironment> display;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};
} // namespace Brivane::Testing
