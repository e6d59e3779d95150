#include "tests/support/XvfbServer.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using Brivane::Testing::ChildProcess;
using Brivane::Testing::XvfbServer;
using namespace std::chrono_literals;

/// Whether an X client (xwd, taking a picture of the screen) can use the display.
bool AcceptsClients(const std::string& display)
{
    ChildProcess client({"/usr/bin/xwd", "-root", "-silent", "-display", display}, {});
    return client.WaitFor(30s) == 0;
}

TEST(XvfbServerTest, ServersGetTheirOwnDisplaysAndAcceptClients)
{
    auto first = std::make_unique<XvfbServer>();
    auto second = std::make_unique<XvfbServer>(640, 480);
    const std::string firstDisplay = first->DisplayName();
    EXPECT_NE(firstDisplay, second->DisplayName());
    EXPECT_EQ(firstDisplay.front(), ':');
    EXPECT_TRUE(AcceptsClients(firstDisplay));
    EXPECT_TRUE(AcceptsClients(second->DisplayName()));

    // Another test program may take the display number as soon as it is free, so only the other server
    // is checked after the end of the first.
    first.reset();
    EXPECT_TRUE(AcceptsClients(second->DisplayName()));
}
} // namespace
