/*
 * Tests for WaitForDescriptors on socket descriptors numbered 1100 and above, beyond select()'s
 * reach. A HighSocketPair holds a connected local stream socket pair created while
 * ManyDescriptors(1100) is alive, and the first test checks that its ends land at 1100 or higher.
 * The tests then check readiness for reading and writing and the report of the peer closing.
 */
#include "platform/SocketIo.h"

#include "tests/support/ManyDescriptors.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace
{
using namespace Brivane::Platform;

// A connected pair of stream sockets whose numbers are 1024 or above, where select() cannot reach.
class HighSocketPair
{
public:
    HighSocketPair()
    {
        Brivane::Testing::ManyDescriptors below(1100);
        int ends[2];
        // SOCK_CLOEXEC keeps the pair out of any program the tests might start.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0)
        {
            near = ends[0];
            far = ends[1];
        }
    }
    ~HighSocketPair()
    {
        // A closed end is set to -1 by the test, so the destructor does not close that number
        // again.
        CloseDescriptor(near);
        CloseDescriptor(far);
    }
    HighSocketPair(const HighSocketPair&) = delete;
    HighSocketPair& operator=(const HighSocketPair&) = delete;

    int near = -1;
    int far = -1;
};

TEST(SocketIoTest, WaitForDescriptorsWatchesDescriptorsAbove1023)
{
    HighSocketPair pair;
    ASSERT_GE(pair.near, 1100);
    // With no data waiting, the call returns false instead of blocking the test.
    EXPECT_FALSE(WaitForDescriptors(WaitDirection::Read, pair.near, -1)) << "nothing to read yet";
    EXPECT_TRUE(WaitForDescriptors(WaitDirection::Write, pair.near, -1));
    ASSERT_EQ(::write(pair.far, "x", 1), 1);
    EXPECT_TRUE(WaitForDescriptors(WaitDirection::Read, pair.near, -1));
    // The watched descriptor may be given in either descriptor slot, with -1 leaving the other
    // slot empty.
    EXPECT_TRUE(WaitForDescriptors(WaitDirection::Read, -1, pair.near));
    EXPECT_FALSE(WaitForDescriptors(WaitDirection::Read, pair.far, -1)) << "the other end has nothing";
    // With no descriptor at all, the call returns false.
    EXPECT_FALSE(WaitForDescriptors(WaitDirection::Read, -1, -1));
}

TEST(SocketIoTest, WaitForDescriptorsSeesTheOtherEndClose)
{
    HighSocketPair pair;
    CloseDescriptor(pair.far);
    // Set to -1 so the destructor does not close a number that may already have been reused.
    pair.far = -1;
    // End of stream counts as readable, so the call returns true after the peer closes.
    EXPECT_TRUE(WaitForDescriptors(WaitDirection::Read, pair.near, -1)) << "the next read reports the end";
}
} // namespace
