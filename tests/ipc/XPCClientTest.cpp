/*
 * Checks XPCClient against an in-process LocalServiceListener, wrapped in TestService, which
 * answers requests and records every dictionary it receives. The tests check the SendRequest, then
 * WaitForReply call order and that a refused send reaches nothing. They also check how source and
 * message go into the dictionary, a missing or vanished service and reconnection, and time-outs.
 * Notifications sent through listener.Notify reach the client's callback, including callbacks that
 * throw or call back into the client. Several results differ from the socket client, such as
 * ConnectionFailure on time-out and a SendRequest that works from within the callback.
 */
#include "ipc/XPCClient.h"

#include "platform/standins/LocalServiceListener.h"
#include "tests/ipc/IPCErrorCodePrinter.h"
#include "tests/support/Collector.h"
#include "tests/support/LocalServiceFolder.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/PollUntil.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace
{
using namespace Brivane::IPC;
using namespace Brivane::Testing;
using Brivane::Platform::LocalServiceListener;
using Brivane::Platform::ServiceDictionary;
using Code = IPCErrorCode::Code;

/// The service "com.Brivane.Test": answers "re:" + the text, sends nothing back to "silent", answers
/// "bare" with a dictionary without "message", and records every dictionary it receives.
class TestService
{
public:
    TestService()
        : listener("com.Brivane.Test", true,
                   [this](const ServiceDictionary& message, bool expectsReply) -> std::optional<ServiceDictionary>
                   {
                       // Every dictionary is recorded with whether the client expects a reply,
                       // before the handler decides what to answer.
                       received.Add({message, expectsReply});
                       const std::string* text = message.GetData("message");
                       std::string answer = "re:" + (text ? *text : "");
                       // "silent" gets no reply at all, so the client's wait can only end by
                       // time-out, cancel or the service going away.
                       if (text && *text == "silent")
                           return std::nullopt;
                       ServiceDictionary reply;
                       // "bare" gets a dictionary without a "message" entry; every other text gets
                       // "re:" plus the text.
                       if (!text || *text != "bare")
                           reply.SetData("message", answer.data(), answer.size());
                       return reply;
                   })
    {
    }

    Collector<std::pair<ServiceDictionary, bool>> received;
    // Declared after `received`, so it is destroyed first and its handler cannot run after the
    // collector is gone.
    LocalServiceListener listener;
};

class XPCClientTest : public testing::Test
{
protected:
    std::unique_ptr<XPCClient> Client(std::uint32_t timeoutMs = 0)
    {
        // The time-out defaults to 0; a test passes a value where it needs the client to give up.
        return std::make_unique<XPCClient>(
            "updater", "Test", [this](const std::string& text) { notifications.Add(text); }, timeoutMs, true, true);
    }

    LocalServiceFolder folder;
    Collector<std::string> notifications;
};

TEST_F(XPCClientTest, CallOrderIsEnforcedAndABusyClientSendsNothing)
{
    TestService service;
    auto client = Client();
    std::string reply;
    EXPECT_EQ(client->WaitForReply(reply), Code::NoPendingRequest);
    ASSERT_EQ(client->SendRequest("first", true), IPCErrorCode::Success);
    EXPECT_EQ(client->SendRequest("second", true), Code::Busy);
    EXPECT_EQ(client->SendMessage("third", true), Code::Busy);
    EXPECT_EQ(client->WaitForReply(reply), IPCErrorCode::Success);
    EXPECT_EQ(reply, "re:first");
    // Each request's reply can be collected only once.
    EXPECT_EQ(client->WaitForReply(reply), Code::NoPendingRequest);
    ASSERT_EQ(client->SendRequest("fourth", true), IPCErrorCode::Success);
    EXPECT_EQ(client->WaitForReply(reply), IPCErrorCode::Success);
    // Only two requests reached the service, so the two Busy sends put nothing on the connection.
    auto received = service.received.WaitFor(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(*received[1].first.GetData("message"), "fourth");
}

TEST_F(XPCClientTest, ServiceSeesTheSourceAsATextUpToItsNulAndTheMessageWhole)
{
    TestService service;
    auto client = Client();
    // The source name contains a NUL, and the service reads it as a string only up to it, "upd".
    client->SetSourceName(std::string("upd\0ater", 8));
    const std::string message("GET\0VERSION\n", 12);
    ASSERT_EQ(client->SendMessage(message, true), IPCErrorCode::Success);
    ASSERT_EQ(client->SendRequest(message, true), IPCErrorCode::Success);
    std::string reply;
    EXPECT_EQ(client->WaitForReply(reply), IPCErrorCode::Success);
    auto received = service.received.WaitFor(2);
    ASSERT_EQ(received.size(), 2u);
    for (const auto& [dictionary, expectsReply] : received)
    {
        // The dictionary holds exactly two entries, source first. The message goes as data, so its
        // NUL and trailing newline arrive unchanged.
        ASSERT_EQ(dictionary.Entries().size(), 2u);
        EXPECT_EQ(dictionary.Entries()[0].key, "source");
        EXPECT_EQ(dictionary.GetString("source") ? *dictionary.GetString("source") : "<no string>", "upd");
        EXPECT_EQ(dictionary.GetData("message") ? *dictionary.GetData("message") : "<no data>", message);
    }
    // SendMessage marks its dictionary as not expecting a reply, and SendRequest marks its
    // dictionary as expecting one.
    EXPECT_FALSE(received[0].second);
    EXPECT_TRUE(received[1].second);
}

TEST_F(XPCClientTest, MissingServiceIsAConnectionFailureThenItIsReachedOnceItAppears)
{
    auto client = Client();
    // With no service, the send still reports Success and only the wait fails.
    ASSERT_EQ(client->SendRequest("hello", true), IPCErrorCode::Success);
    std::string reply = "untouched";
    EXPECT_EQ(client->WaitForReply(reply), Code::ConnectionFailure);

    TestService service;
    // Once the service exists, EnsureConnected reports a new connection with true. The call after
    // the exchange at 858 reports false because the connection is already there.
    EXPECT_EQ(client->EnsureConnected(), std::make_pair(IPCErrorCode::Success, true));
    ASSERT_EQ(client->SendRequest("hello", true), IPCErrorCode::Success);
    EXPECT_EQ(client->WaitForReply(reply), IPCErrorCode::Success);
    EXPECT_EQ(reply, "re:hello");
    EXPECT_EQ(client->EnsureConnected(), std::make_pair(IPCErrorCode::Success, false));
}

TEST_F(XPCClientTest, TimeOutCancelsAndLeavesTheCallersTextUnchanged)
{
    TestService service;
    auto client = Client(30);
    ASSERT_EQ(client->SendRequest("silent", true), IPCErrorCode::Success);
    std::string reply = "untouched";
    // Here a time-out gives ConnectionFailure, not Timeout as with the socket client, and the
    // caller's text is not overwritten.
    EXPECT_EQ(client->WaitForReply(reply), Code::ConnectionFailure);
    EXPECT_EQ(reply, "untouched");
    // Waits until the service has recorded the request before the service is torn down; the result
    // is not checked.
    service.received.WaitFor(1);
}

TEST_F(XPCClientTest, ReplyWithoutMessageIsAnEmptySuccess)
{
    TestService service;
    auto client = Client();
    ASSERT_EQ(client->SendRequest("bare", true), IPCErrorCode::Success);
    std::string reply = "untouched";
    EXPECT_EQ(client->WaitForReply(reply), IPCErrorCode::Success);
    // A reply dictionary without "message" counts as an empty reply, not an error.
    EXPECT_EQ(reply, "");
}

TEST_F(XPCClientTest, NotificationsWithAMessageReachTheCallback)
{
    TestService service;
    auto client = Client();
    // A full exchange first makes sure the client is connected before the service sends
    // notifications.
    ASSERT_EQ(client->SendRequest("hello", true), IPCErrorCode::Success);
    std::string reply;
    ASSERT_EQ(client->WaitForReply(reply), IPCErrorCode::Success);
    ServiceDictionary news, other;
    news.SetData("message", "news", 4);
    other.SetString("other", "x");
    service.listener.Notify(other);
    service.listener.Notify(news);
    // The dictionary without "message" sent first never reaches the callback, so "news" is the
    // first and only text.
    EXPECT_EQ(notifications.WaitFor(1), std::vector<std::string>{"news"});
}

TEST_F(XPCClientTest, CallbackThatThrowsIsLoggedWithTheWholeTextAndTheClientGoesOn)
{
    TestService service;
    LogRecorder log("install debug\n");
    XPCClient client(
        "updater", "Test",
        [this](const std::string& text)
        {
            // A Poco exception is logged through its display text, which puts the class's name
            // ("I/O error") before the message, while a non-exception value logs as "unknown
            // exception".
            if (text == "library")
                throw Poco::IOException("disk gone");
            if (text == "other")
                throw 42;
            notifications.Add(text);
        },
        0, true, true);
    std::string reply;
    ASSERT_EQ(client.SendRequest("hello", true), IPCErrorCode::Success);
    ASSERT_EQ(client.WaitForReply(reply), IPCErrorCode::Success);
    for (const char* text : {"library", "other", "after"})
    {
        ServiceDictionary notification;
        notification.SetData("message", text, std::strlen(text));
        service.listener.Notify(notification);
    }
    // "after" still arrives, so the client keeps delivering after a callback throws.
    EXPECT_EQ(notifications.WaitFor(1), std::vector<std::string>{"after"});
    EXPECT_TRUE(
        log.Has("install", LogLevel::Error, "Notification callback of the XPC client failed: I/O error: disk gone"));
    EXPECT_TRUE(
        log.Has("install", LogLevel::Error, "Notification callback of the XPC client failed: unknown exception"));
    // A normal exchange after both throws shows the client is still usable.
    ASSERT_EQ(client.SendRequest("still there", true), IPCErrorCode::Success);
    EXPECT_EQ(client.WaitForReply(reply), IPCErrorCode::Success);
    EXPECT_EQ(reply, "re:still there");
}

TEST_F(XPCClientTest, CallsFromTheCallbackThatWouldWaitForTheConnectionsThreadAreBusy)
{
    TestService service;
    std::atomic<XPCClient*> self{nullptr};
    Collector<std::vector<IPCErrorCode>> calledBack;
    XPCClient client(
        "updater", "Test",
        [&](const std::string&)
        {
            std::string reply;
            // From the callback, SendRequest goes through, while WaitForReply and Connect, which
            // would need the connection's thread, return Busy.
            IPCErrorCode sent = self.load()->SendRequest("from the callback", false);
            IPCErrorCode waited = self.load()->WaitForReply(reply);
            calledBack.Add({sent, waited, self.load()->Connect()});
        },
        0, true, true);
    self = &client;
    std::string reply;
    ASSERT_EQ(client.SendRequest("hello", true), IPCErrorCode::Success);
    ASSERT_EQ(client.WaitForReply(reply), IPCErrorCode::Success);

    ServiceDictionary news;
    news.SetData("message", "news", 4);
    service.listener.Notify(news);
    EXPECT_EQ(calledBack.WaitFor(1),
              (std::vector<std::vector<IPCErrorCode>>{{IPCErrorCode::Success, Code::Busy, Code::Busy}}));
    // The request sent from the callback stays pending, and the test thread collects its reply.
    EXPECT_EQ(client.WaitForReply(reply), IPCErrorCode::Success) << "the callback's request is the caller's to end";
    EXPECT_EQ(reply, "re:from the callback");
}

TEST_F(XPCClientTest, ServiceThatEndsIsLeftAndTheNextOneReached)
{
    auto service = std::make_unique<TestService>();
    auto client = Client();
    // "silent" keeps the request open while the service is destroyed.
    ASSERT_EQ(client->SendRequest("silent", true), IPCErrorCode::Success);
    service->received.WaitFor(1);
    service.reset();
    std::string reply;
    // The service going away ends the pending wait with ConnectionFailure.
    EXPECT_EQ(client->WaitForReply(reply), Code::ConnectionFailure);

    // The ending service's notice makes the client cancel its connection; it reconnects once that is seen.
    TestService next;
    // Polls until EnsureConnected reports a new connection, which the client makes only after it
    // has seen the old service end. The poll's result is not checked; the exchange below is.
    PollUntil([&] { return client->EnsureConnected().second; }, std::chrono::seconds(10));
    ASSERT_EQ(client->SendRequest("again", true), IPCErrorCode::Success);
    EXPECT_EQ(client->WaitForReply(reply), IPCErrorCode::Success);
    EXPECT_EQ(reply, "re:again");
}

TEST_F(XPCClientTest, ClientWithoutAConnectionSendsNothing)
{
    // The last argument false leaves the client unconnected. Both sends fail at once, and unlike
    // the socket client, SendRequest leaves no request pending.
    XPCClient client("updater", "Test", nullptr, 0, true, false);
    EXPECT_EQ(client.SendMessage("x", false), Code::ConnectionFailure);
    EXPECT_EQ(client.SendRequest("x", false), Code::ConnectionFailure);
    std::string reply;
    EXPECT_EQ(client.WaitForReply(reply), Code::NoPendingRequest);
}

TEST_F(XPCClientTest, DestroyingAClientWithARequestOutstandingReturns)
{
    TestService service;
    auto client = Client();
    ASSERT_EQ(client->SendRequest("silent", true), IPCErrorCode::Success);
    service.received.WaitFor(1);
    // The destructor must return while the service never answers; a hang here fails the test by
    // time-out.
    client.reset();
    SUCCEED();
}
} // namespace
