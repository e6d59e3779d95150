/*
 * Checks the frame codec on its own. BuildSocketFrame is compared byte for byte with a length
 * field plus the source, reply and message lines. ParseFramePayload is run over a table of
 * payloads to show which header forms it accepts and what body and notification flag it returns.
 */
#include "ipc/SocketFrame.h"

#include <gtest/gtest.h>

namespace
{
using namespace Brivane::IPC;

TEST(SocketFrameTest, FrameOfARequestByteForByte)
{
    // The payloads are 41 and 31 bytes, hence 0x29 and 0x1f in the first byte of the little-endian
    // length; an empty message still ends in "message:".
    EXPECT_EQ(BuildSocketFrame("updater", "GETVERSION", true),
              std::string("\x29\x00\x00\x00", 4) + "source:updater\nreply:1\nmessage:GETVERSION");
    EXPECT_EQ(BuildSocketFrame("updater", "", false),
              std::string("\x1f\x00\x00\x00", 4) + "source:updater\nreply:0\nmessage:");
}

TEST(SocketFrameTest, ReceivedPayloadsByTheHeaderRules)
{
    const struct
    {
        const char* payload;
        bool accepted;
        bool notification;
        const char* body;
    } cases[] = {
        {"source:x\nmessage:\n\na\nb\n", true, false, "a\nb"},
        {"source:x\nreply:1\nmessage:ok", true, false, "ok"},
        {"source:x\nreply:0\nnotif:news", true, true, "news"},
        {"source!peer\nmessage:a\n\nb", true, false, "a\n\nb"},
        {"source:x\nreply:2\nmessage:ok", false, false, ""},
        {"source:x\nreply:\nmessage:ok", false, false, ""},
        {"sourc:x\nmessage:ok", false, false, ""},
        {"source\nmessage:ok", false, false, ""},
        {"origin:x\nmessage:ok", false, false, ""},
        {"source:x\nanswer:ok", false, false, ""},
        {"source:x\nmessage", false, false, ""},
        {"source:x", false, false, ""},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.payload);
        bool notification = false;
        std::string body;
        IPCErrorCode result = ParseFramePayload(row.payload, notification, body);
        // Every rejection is MalformedFrame. The body and flag are compared only for accepted
        // payloads, since a rejected parse may leave them anything.
        EXPECT_EQ(result, row.accepted ? IPCErrorCode::Success : IPCErrorCode(IPCErrorCode::Code::MalformedFrame));
        if (row.accepted)
        {
            EXPECT_EQ(notification, row.notification);
            EXPECT_EQ(body, row.body);
        }
    }
}
} // namespace
