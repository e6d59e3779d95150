#include "tests/support/gui/GuiEnvironment.h"

namespace
{
// Every test of this program runs on a private X server, on JUCE's message thread.
const auto* const environment = testing::AddGlobalTestEnvironment(new Brivane::Testing::GuiEnvironment);
} // namespace
