/*
 * Checks IPCClient across its transport kinds. The five-argument constructor gives the kind the
 * tests call XPC, which reaches a LocalServiceListener by service name. Passing Socket reaches a
 * StreamSocketPeer at SocketPathPrefix plus the name, and kind 7 has no transport at all. Each
 * test calls SendRequest and then WaitForReply, and checks which call reports a failure. It also
 * checks that SetSourceName reaches the wire and that a cancel from another thread leaves the
 * client able to connect again.
 */
#include "ipc/IPCClient.h"

#include "basictools/HeaderConstants.h"
#include "platform/standins/LocalServiceListener.h"
#include "tests/ipc/IPCErrorCodePrinter.h"
#include "tests/ipc/StreamSocketPeer.h"
#include "tests/support/Collector.h"
#include "tests/support/LocalServiceFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace Brivane::IPC;
using namespace Brivane::Testing;
using Brivane::Platform::LocalServiceListener;
using Brivane::Platform::ServiceDictionary;
using Code = IPCErrorCode::Code;

class IPCClientTest : public testing::Test
{
protected:
    LocalServiceFolder folder;
};

TEST_F(IPCClientTest, XpcKindForAMissingServiceFailsOnlyInTheReply)
{
    // No listener serves "Missing", yet the send reports Success; only WaitForReply returns the
    // connection failure.
    IPCClient client("updater", "Missing", 30, true, true);
    ASSERT_EQ(client.SendRequest("GETVERSION", true), IPCErrorCode::Success);
    std::string reply;
    EXPECT_EQ(client.WaitForReply(reply), Code::ConnectionFailure);
}

TEST_F(IPCClientTest, SocketKindReturnsAFailedConnectionBeforeSending)
{
    IPCClient client("updater", UniqueServiceName(), Socket, nullptr, 100, false, true);
    // With the socket kind, the failed connection shows at once in both sends. Because no request
    // went out, WaitForReply then has nothing to wait for.
    EXPECT_EQ(client.SendRequest("GETVERSION", true), Code::ConnectionFailure);
    EXPECT_EQ(client.SendMessage("GETVERSION", true), Code::ConnectionFailure);
    std::string reply;
    EXPECT_EQ(client.WaitForReply(reply), Code::NoPendingRequest);
}

TEST_F(IPCClientTest, EachKindCarriesTheRequestAndARename)
{
    Collector<std::string> sources;
    LocalServiceListener listener("com.Brivane.Test", true,
                                  [&](const ServiceDictionary& message, bool) -> std::optional<ServiceDictionary>
                                  {
                                      // Records each dictionary's source field and echoes the
                                      // dictionary back, so the reply body equals the request
                                      // text.
                                      sources.Add(*message.GetString("source"));
                                      return message;
                                  });
    // The listener is registered as "com.Brivane.Test" while the client names only "Test", and the
    // exchange still succeeds.
    IPCClient xpc("updater", "Test", 0, true, true);
    xpc.SetSourceName("renamed");
    ASSERT_EQ(xpc.SendRequest("GETVERSION", true), IPCErrorCode::Success);
    std::string reply;
    EXPECT_EQ(xpc.WaitForReply(reply), IPCErrorCode::Success);
    EXPECT_EQ(reply, "GETVERSION");
    EXPECT_EQ(sources.WaitFor(1), std::vector<std::string>{"renamed"});

    std::string service = UniqueServiceName();
    StreamSocketPeer peer(SocketPathPrefix + service);
    IPCClient socket("updater", service, Socket, nullptr, 5000, false, true);
    // The socket client has connected by the time its constructor returns, so the peer can accept
    // before any send. The rename made after that still changes the source of the next frame.
    ASSERT_TRUE(peer.Accept());
    socket.SetSourceName("renamed");
    EXPECT_EQ(socket.SendMessage("hi", true), IPCErrorCode::Success);
    // SendMessage frames carry reply:0, unlike the reply:1 of requests.
    EXPECT_EQ(peer.ReadFrame(), StreamSocketPeer::Frame("source:renamed\nreply:0\nmessage:hi"));
}

TEST_F(IPCClientTest, CancelFromAnotherThreadEndsTheWaitAndTheNextRequestConnectsAnew)
{
    Collector<std::string> received;
    LocalServiceListener listener("com.Brivane.Test", true,
                                  [&](const ServiceDictionary& message, bool) -> std::optional<ServiceDictionary>
                                  {
                                      received.Add(*message.GetData("message"));
                                      // Returning nullopt for this text leaves the request
                                      // unanswered, so only the cancel can end the wait.
                                      if (*message.GetData("message") == "never answered")
                                          return std::nullopt;
                                      return message;
                                  });
    IPCClient client("updater", "Test", 0, true, true);
    ASSERT_EQ(client.SendRequest("never answered", true), IPCErrorCode::Success);
    // Waiting until the listener holds the request means the cancel meets a request already
    // delivered.
    ASSERT_EQ(received.WaitFor(1).size(), 1u);
    std::thread canceller([&] { client.CancelConnection(); });
    std::string reply = "untouched";
    // The wait ends with ConnectionFailure. The request after it connects anew and gets its echo,
    // so the cancel does not leave the client unusable.
    EXPECT_EQ(client.WaitForReply(reply), Code::ConnectionFailure);
    canceller.join();
    ASSERT_EQ(client.SendRequest("again", true), IPCErrorCode::Success);
    EXPECT_EQ(client.WaitForReply(reply), IPCErrorCode::Success);
    EXPECT_EQ(reply, "again");
}

TEST_F(IPCClientTest, UnknownKindHasNoTransport)
{
    // Kind 7 matches no transport, so every call fails with ConnectionFailure. Since nothing was
    // sent, WaitForReply reports NoPendingRequest.
    IPCClient client("updater", "Test", 7, nullptr, 0, true, true);
    EXPECT_EQ(client.SendRequest("x", true), Code::ConnectionFailure);
    EXPECT_EQ(client.SendMessage("x", false), Code::ConnectionFailure);
    EXPECT_EQ(client.Connect(), Code::ConnectionFailure);
    EXPECT_EQ(client.EnsureConnected().first, Code::ConnectionFailure);
    std::string reply;
    EXPECT_EQ(client.WaitForReply(reply), Code::NoPendingRequest);
}
} // namespace
