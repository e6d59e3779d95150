/*
 * Checks SocketClient against a StreamSocketPeer that plays the service and reads and writes raw
 * frames. Each client gets a callback that collects notification texts. The tests trace the bytes
 * a request puts on the wire and how reply frames become reply text. They also cover the
 * SendRequest, then WaitForReply call order, time-outs, malformed or truncated frames, and
 * notifications while idle or while a reply is awaited. The remaining tests call the client from
 * inside its own callback, throw from the callback, cancel from another thread, reconnect, and
 * check the socket file, long paths and the receive thread's name.
 */
#include "ipc/SocketClient.h"

#include "ipc/SocketFrame.h"

#include "basictools/HeaderConstants.h"
#include "tests/ipc/IPCErrorCodePrinter.h"
#include "tests/ipc/StreamSocketPeer.h"
#include "tests/support/Collector.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ManyDescriptors.h"
#include "tests/support/PollUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace
{
using namespace Brivane::IPC;
using namespace Brivane::Testing;
using Code = IPCErrorCode::Code;

// A reply frame as the service would send it: reply:0 and the body after "message:".
std::string Reply(const std::string& body)
{
    return StreamSocketPeer::Frame("source:helper\nreply:0\nmessage:" + body);
}

// A notification frame: the body follows "notif:" instead of "message:".
std::string Notification(const std::string& body)
{
    return StreamSocketPeer::Frame("source:helper\nnotif:" + body);
}

class SocketClientTest : public testing::Test
{
protected:
    // Builds a client whose callback feeds `notifications`. When it connects at once, the peer
    // accepts that connection so later ReadFrame and Write calls reach it. EXPECT rather than
    // ASSERT is used because gtest's ASSERT macros only work in functions returning void.
    std::unique_ptr<SocketClient> Client(std::uint32_t timeoutMs, bool connectNow = true)
    {
        auto client = std::make_unique<SocketClient>(
            "updater", service, [this](const std::string& text) { notifications.Add(text); }, timeoutMs, connectNow);
        if (connectNow)
        {
            EXPECT_TRUE(peer.Accept());
        }
        return client;
    }

    std::string service = UniqueServiceName();
    // Members initialize in declaration order, so `service` is set before the peer binds to a path
    // made from it; swapping the two lines would bind to the bare prefix.
    StreamSocketPeer peer{SocketPathPrefix + service};
    Collector<std::string> notifications;
};

TEST_F(SocketClientTest, RequestTravelsAsItsFrameAndTheReplyBodyComesBack)
{
    auto client = Client(10000);
    ASSERT_EQ(client->SendRequest("GETVERSION", false), IPCErrorCode::Success);
    // The first four bytes are the payload length, least significant byte first. The payload here
    // is 14 + 1 + 7 + 1 + 18 = 41 bytes, which is 0x29.
    EXPECT_EQ(peer.ReadFrame(), std::string("\x29\x00\x00\x00", 4) + "source:updater\nreply:1\nmessage:GETVERSION");
    // A zero-length frame comes before the reply and is passed over. The reply body's leading and
    // trailing newlines are dropped, while the inner one stays.
    peer.Write(StreamSocketPeer::LengthField(0) + StreamSocketPeer::Frame("source:x\nmessage:\n\na\nb\n"));
    std::string reply;
    EXPECT_EQ(client->WaitForReply(reply), IPCErrorCode::Success);
    EXPECT_EQ(reply, "a\nb");
}

TEST_F(SocketClientTest, MessageReturnsOnceWritten)
{
    auto client = Client(10000);
    EXPECT_EQ(client->SendMessage("hello", true), IPCErrorCode::Success);
    EXPECT_EQ(peer.ReadFrame(), StreamSocketPeer::Frame("source:updater\nreply:0\nmessage:hello"));
}

TEST_F(SocketClientTest, CallOrderIsEnforced)
{
    auto client = Client(10000);
    std::string reply = "untouched";
    // Before any request there is nothing to wait for, and `reply` is left alone.
    EXPECT_EQ(client->WaitForReply(reply), Code::NoPendingRequest);
    ASSERT_EQ(client->SendRequest("first", true), IPCErrorCode::Success);
    EXPECT_EQ(client->SendRequest("second", true), Code::Busy);
    EXPECT_EQ(client->SendMessage("third", true), Code::Busy);
    // Consumes the "first" request frame so the next ReadFrame sees whatever is written after the
    // reply.
    peer.ReadFrame();
    peer.Write(Reply("done"));
    EXPECT_EQ(client->WaitForReply(reply), IPCErrorCode::Success);
    EXPECT_EQ(reply, "done");
    EXPECT_EQ(client->SendMessage("fourth", true), IPCErrorCode::Success);
    EXPECT_EQ(peer.ReadFrame(), StreamSocketPeer::Frame("source:updater\nreply:0\nmessage:fourth"));
}

TEST_F(SocketClientTest, SilentPeerGivesAnEmptyReplyOnceTheTimeIsUp)
{
    // A time-out of 0 is tried as well as 100 ms. Both end with an empty reply and Success, so a
    // silent peer is not an error for the caller.
    for (std::uint32_t timeoutMs : {0u, 100u})
    {
        SCOPED_TRACE(timeoutMs);
        // A new client per round: Client calls peer.Accept, which closes the previous round's
        // connection first.
        auto client = Client(timeoutMs);
        ASSERT_EQ(client->SendRequest("GETVERSION", true), IPCErrorCode::Success);
        std::string reply = "untouched";
        EXPECT_EQ(client->WaitForReply(reply), IPCErrorCode::Success);
        EXPECT_EQ(reply, "");
    }
}

TEST_F(SocketClientTest, BrokenRepliesEndTheRequestWithTheirCode)
{
    // Long enough for the peer's bytes to arrive on a loaded machine; short where the stall is the point.
    const std::uint32_t patient = 10000, stalled = 1500;
    const struct
    {
        const char* name;
        std::string bytes;
        bool closeAfter;
        std::uint32_t timeoutMs;
        IPCErrorCode result;
        bool connectionClosed;
    } cases[] = {
        {"bad key", StreamSocketPeer::Frame("source:x\nanswer:ok"), false, patient, Code::MalformedFrame, false},
        {"over 1 MiB", StreamSocketPeer::LengthField(kMaxFramePayloadBytes + 1), false, patient, Code::MalformedFrame,
         true},
        {"peer closes inside the length", std::string("\x0a\x00", 2), true, patient, Code::ConnectionFailure, true},
        {"peer closes inside the payload", StreamSocketPeer::LengthField(10) + "sou", true, patient,
         Code::ConnectionFailure, true},
        {"peer stalls inside the payload", StreamSocketPeer::LengthField(10) + "sou", false, stalled, Code::Timeout,
         true},
        {"peer closes before replying", "", true, patient, Code::ConnectionFailure, true},
    };
    // Each row uses a new client and connection. For rows that keep the connection, the test then
    // sends another request to show it still works.
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        auto client = Client(row.timeoutMs);
        ASSERT_EQ(client->SendRequest("GETVERSION", true), IPCErrorCode::Success);
        // Reads the request so the row's bytes answer it.
        peer.ReadFrame();
        peer.Write(row.bytes);
        if (row.closeAfter)
            peer.CloseClient();
        std::string reply;
        EXPECT_EQ(client->WaitForReply(reply), row.result);
        // When the peer itself closed, there is no connection left to inspect.
        if (row.closeAfter)
            continue;
        // An oversized length or a stalled payload makes the client close its end; ClientClosed
        // waits up to 10 s for that end-of-file.
        if (row.connectionClosed)
            EXPECT_TRUE(peer.ClientClosed());
        else
        {
            // After a frame with a bad key the connection stays open and the next request works;
            // the request carries reply:1 whatever its second argument.
            ASSERT_EQ(client->SendRequest("again", true), IPCErrorCode::Success);
            EXPECT_EQ(peer.ReadFrame(), StreamSocketPeer::Frame("source:updater\nreply:1\nmessage:again"));
            peer.Write(Reply("fine"));
            EXPECT_EQ(client->WaitForReply(reply), IPCErrorCode::Success);
            EXPECT_EQ(reply, "fine");
        }
    }
}

// A peer that sends its reply a byte at a time, each within one wait of the client's: bytes keep coming, but the
// frame is not complete within the time-out, and a cancel does not wait for its end either.
TEST_F(SocketClientTest, ReplyThatTricklesInEndsAtTheTimeOutOrACancel)
{
    const struct
    {
        // The frame is 4 + 30 + 3000 = 3034 bytes, and at 10 ms a byte the whole frame would take
        // about 30 s. So the 300 ms time-out and the cancel must both end the wait long before the
        // frame is complete.
        const char* name;
        std::uint32_t timeoutMs;
        bool cancel; // once part of the payload is in
        IPCErrorCode result;
    } cases[] = {
        {"time-out", 300, false, Code::Timeout},
        {"cancel", 0xFFFFFFFFu, true, Code::ConnectionFailure},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        auto client = Client(row.timeoutMs);
        ASSERT_EQ(client->SendRequest("GETVERSION", true), IPCErrorCode::Success);
        peer.ReadFrame();
        // A byte every 10 ms: the whole frame would take half a minute.
        const std::string frame = Reply(std::string(3000, 'a'));
        // Set once WaitForReply has returned, so the trickle stops instead of writing on for half
        // a minute.
        std::atomic<bool> answered{false};
        // Written only by the trickle thread and read by the test after join, so no atomic is
        // needed.
        std::size_t sent = 0;
        std::thread trickle(
            [&]
            {
                for (; sent < frame.size() && !answered; ++sent)
                {
                    // The cancel comes after 10 bytes, that is the 4-byte length and 6 bytes of
                    // payload, so the client is inside a frame when cancelled.
                    if (row.cancel && sent == 10)
                        client->CancelConnection();
                    peer.Write(frame.substr(sent, 1));
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
        std::string reply;
        EXPECT_EQ(client->WaitForReply(reply), row.result);
        answered = true;
        trickle.join();
        // If the client had waited for the whole frame, every byte would have been sent by now.
        EXPECT_LT(sent, frame.size()) << "the client waited for the whole frame";
        EXPECT_TRUE(peer.ClientClosed());
    }
}

TEST_F(SocketClientTest, NotificationsReachTheCallbackWhileIdleAndWhileAwaitingAReply)
{
    auto client = Client(10000);
    peer.Write(Notification("first"));
    // The notification is delivered with no call in progress, so the client reads from the socket
    // on its own thread.
    EXPECT_EQ(notifications.WaitFor(1), std::vector<std::string>{"first"});
    ASSERT_EQ(client->SendRequest("GETVERSION", true), IPCErrorCode::Success);
    peer.ReadFrame();
    // One write holds both frames; the client must split them at the length field and route each
    // one.
    peer.Write(Notification("second") + Reply("1.0.0"));
    std::string reply;
    EXPECT_EQ(client->WaitForReply(reply), IPCErrorCode::Success);
    EXPECT_EQ(reply, "1.0.0");
    EXPECT_EQ(notifications.WaitFor(2), (std::vector<std::string>{"first", "second"}));
}

TEST_F(SocketClientTest, NotificationCallbackMayCallTheClient)
{
    // Atomic because the callback runs on the receive thread while the test thread stores the
    // pointer after construction.
    std::atomic<SocketClient*> self{nullptr};
    Collector<std::pair<std::string, IPCErrorCode>> calledBack;
    SocketClient client(
        "updater", service,
        [&](const std::string& text) {
            calledBack.Add({text, self.load()->EnsureConnected().first});
        },
        10000, true);
    // Stored before the peer writes anything, so the callback never sees the null pointer.
    self = &client;
    ASSERT_TRUE(peer.Accept());

    peer.Write(Notification("while idle"));
    // Proves the callback can call back into the client without deadlock, and EnsureConnected
    // returns Success there.
    EXPECT_EQ(calledBack.WaitFor(1).size(), 1u) << "the callback ran under the client's lock";
    ASSERT_EQ(client.SendRequest("GETVERSION", true), IPCErrorCode::Success);
    peer.ReadFrame();
    peer.Write(Notification("while awaiting the reply") + Reply("1.0.0"));
    std::string reply;
    EXPECT_EQ(client.WaitForReply(reply), IPCErrorCode::Success);
    EXPECT_EQ(reply, "1.0.0");
    using Call = std::pair<std::string, IPCErrorCode>;
    EXPECT_EQ(calledBack.Items(), (std::vector<Call>{{"while idle", IPCErrorCode::Success},
                                                     {"while awaiting the reply", IPCErrorCode::Success}}))
        << "a notification reaches the callback before the reply that followed it reaches the caller";
}

// Unlike EnsureConnected, calls that would need the receive thread, which is busy running this
// callback, return Busy instead of blocking.
TEST_F(SocketClientTest, CallsFromTheCallbackThatWouldWaitForTheReceiveThreadAreBusy)
{
    std::atomic<SocketClient*> self{nullptr};
    Collector<std::pair<IPCErrorCode, IPCErrorCode>> calledBack;
    SocketClient client(
        "updater", service,
        [&](const std::string&)
        {
            std::string reply;
            IPCErrorCode sent = self.load()->SendMessage("from the callback", true);
            calledBack.Add({sent, self.load()->WaitForReply(reply)});
        },
        10000, true);
    self = &client;
    ASSERT_TRUE(peer.Accept());

    peer.Write(Notification("news"));
    using Calls = std::pair<IPCErrorCode, IPCErrorCode>;
    // Both calls from the callback return Busy.
    EXPECT_EQ(calledBack.WaitFor(1), (std::vector<Calls>{{Code::Busy, Code::Busy}}));
    ASSERT_EQ(client.SendMessage("after", true), IPCErrorCode::Success);
    // The first frame the peer reads carries "after", so the callback's refused message was never
    // written.
    EXPECT_NE(peer.ReadFrame().find("message:after"), std::string::npos);
}

TEST_F(SocketClientTest, CallbackThatThrowsIsLoggedAndTheClientGoesOn)
{
    // Collects the log records the checks below look for.
    LogRecorder log("install debug\n");
    SocketClient client(
        "updater", service,
        [this](const std::string& text)
        {
            // A std::exception is logged with its what() text, and anything else as "unknown
            // exception".
            if (text == "standard")
                throw std::runtime_error("broken callback");
            if (text == "other")
                throw 42;
            notifications.Add(text);
        },
        10000, true);
    ASSERT_TRUE(peer.Accept());
    peer.Write(Notification("standard") + Notification("other") + Notification("after"));
    // Only "after" is collected, so the client went on delivering notifications after both throws.
    EXPECT_EQ(notifications.WaitFor(1), std::vector<std::string>{"after"});
    EXPECT_TRUE(
        log.Has("install", LogLevel::Error, "Notification callback of the socket client failed: broken callback"));
    EXPECT_TRUE(
        log.Has("install", LogLevel::Error, "Notification callback of the socket client failed: unknown exception"));
    EXPECT_EQ(client.SendMessage("still there", true), IPCErrorCode::Success);
    EXPECT_EQ(peer.ReadFrame(), StreamSocketPeer::Frame("source:updater\nreply:0\nmessage:still there"));
}

TEST_F(SocketClientTest, CancelFromAnotherThreadEndsTheRequestAndTheNextSendConnectsAnew)
{
    // With 0xFFFFFFFF as the time-out, only the cancel can end this wait.
    auto client = Client(0xFFFFFFFFu);
    ASSERT_EQ(client->SendRequest("INSTALL", true), IPCErrorCode::Success);
    peer.ReadFrame();
    std::thread canceller([&] { client->CancelConnection(); });
    std::string reply = "untouched";
    EXPECT_EQ(client->WaitForReply(reply), Code::ConnectionFailure);
    canceller.join();
    // The cancel closed the client's socket, and the peer sees end-of-file.
    EXPECT_TRUE(peer.ClientClosed());
    // This send connects afresh. It can succeed before the peer's Accept because listen's backlog
    // of 4 holds the pending connection.
    ASSERT_EQ(client->SendRequest("again", true), IPCErrorCode::Success);
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(peer.ReadFrame(), StreamSocketPeer::Frame("source:updater\nreply:1\nmessage:again"));
    peer.Write(Reply("fine"));
    EXPECT_EQ(client->WaitForReply(reply), IPCErrorCode::Success);
    EXPECT_EQ(reply, "fine");
}

TEST_F(SocketClientTest, ProcessWithManyDescriptorsExchangesAsUsual)
{
    // Made before the client, so the client opens its own descriptors while `below` still holds
    // its 1100.
    ManyDescriptors below(1100);
    auto client = Client(10000);
    peer.Write(Notification("news"));
    EXPECT_EQ(notifications.WaitFor(1), std::vector<std::string>{"news"});
    ASSERT_EQ(client->SendRequest("GETVERSION", true), IPCErrorCode::Success);
    peer.ReadFrame();
    peer.Write(Reply("1.0.0"));
    std::string reply;
    EXPECT_EQ(client->WaitForReply(reply), IPCErrorCode::Success);
    EXPECT_EQ(reply, "1.0.0");
}

TEST_F(SocketClientTest, PeerThatClosesWhileIdleIsReconnected)
{
    auto client = Client(10000);
    peer.CloseClient();
    // The peer dropped the connection while the client was idle. EnsureConnected reports Success,
    // and its second field is true because it made a new connection.
    std::pair<IPCErrorCode, bool> connection = client->EnsureConnected();
    EXPECT_EQ(connection.first, IPCErrorCode::Success);
    EXPECT_TRUE(connection.second);
    ASSERT_TRUE(peer.Accept());
    // Now connected, the second field is false.
    EXPECT_EQ(client->EnsureConnected(), std::make_pair(IPCErrorCode::Success, false));
    EXPECT_EQ(client->SendMessage("back", true), IPCErrorCode::Success);
    EXPECT_EQ(peer.ReadFrame(), StreamSocketPeer::Frame("source:updater\nreply:0\nmessage:back"));
}

TEST_F(SocketClientTest, WithoutAConnectionNothingWaits)
{
    // Built without connecting at once. SendMessage fails at once, while SendRequest is accepted
    // and its failure is reported by WaitForReply.
    auto client = Client(10000, false);
    EXPECT_EQ(client->SendMessage("x", false), Code::ConnectionFailure);
    ASSERT_EQ(client->SendRequest("x", false), IPCErrorCode::Success);
    std::string reply;
    EXPECT_EQ(client->WaitForReply(reply), Code::ConnectionFailure);
    // Connect makes the connection explicitly; the peer then accepts it.
    EXPECT_EQ(client->Connect(), IPCErrorCode::Success);
    EXPECT_TRUE(peer.Accept());
}

TEST_F(SocketClientTest, SocketPathThatIsALinkOrAnotherUsersIsRefused)
{
    std::string linked = UniqueServiceName();
    // The link points at a listening socket, so the refusal comes from checking the path itself,
    // not from the connect failing.
    std::filesystem::create_symlink(peer.Path(), SocketPathPrefix + linked);
    SocketClient viaLink("updater", linked, nullptr, 1000, false);
    EXPECT_EQ(viaLink.Connect(), Code::ConnectionFailure);
    std::filesystem::remove(SocketPathPrefix + linked);

    // Changing the socket's owner needs root, so the rest of the test is skipped for other users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the socket to another user";
    // A socket owned by uid 4242 is refused, and after the owner goes back to root (0) the same
    // client connects.
    ASSERT_EQ(::chown(peer.Path().c_str(), 4242, 0), 0);
    SocketClient client("updater", service, nullptr, 1000, false);
    EXPECT_EQ(client.Connect(), Code::ConnectionFailure);
    ASSERT_EQ(::chown(peer.Path().c_str(), 0, 0), 0);
    EXPECT_EQ(client.Connect(), IPCErrorCode::Success);
}

TEST_F(SocketClientTest, LongSocketPathConnectsToItsFirst102Characters)
{
    std::string longService = service + std::string(120, 'x');
    // The peer binds to the first 102 characters of the long path, and the client is expected to
    // connect there.
    StreamSocketPeer shortened((SocketPathPrefix + longService).substr(0, 102));
    SocketClient client("updater", longService, nullptr, 1000, true);
    EXPECT_TRUE(shortened.Accept());
}

TEST_F(SocketClientTest, ReceiveThreadIsNamed)
{
    auto client = Client(10000);
    auto threadNames = []
    {
        std::vector<std::string> names;
        // Each thread's name is in /proc/self/task/<id>/comm. Names there are capped at 15
        // characters, and "SocketClient" has 12.
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        {
            std::string name;
            std::getline(std::ifstream(task.path() / "comm"), name);
            names.push_back(name);
        }
        return names;
    };
    auto named = [&]
    {
        std::vector<std::string> names = threadNames();
        return std::find(names.begin(), names.end(), "SocketClient") != names.end();
    };
    // The thread names itself when it starts, which may be after the constructor returned.
    EXPECT_TRUE(PollUntil(named, std::chrono::seconds(10)));
}
} // namespace
