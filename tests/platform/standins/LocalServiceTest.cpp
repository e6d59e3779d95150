#include "platform/SocketIo.h"
#include "platform/standins/LocalServiceConnection.h"
#include "platform/standins/LocalServiceDirectory.h"
#include "platform/standins/LocalServiceListener.h"
#include "platform/standins/ServicePacket.h"

#include "tests/support/Collector.h"
#include "tests/support/LocalServiceFolder.h"
#include "tests/support/StandardErrorCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace Brivane::Platform;
using Brivane::Testing::Collector;
using Brivane::Testing::LocalServiceFolder;
using Brivane::Testing::StandardErrorCapture;

const std::string kService = "com.Brivane.Test";

// Stores the value as data with an explicit size rather than as a C string, so bytes after an
// embedded NUL survive.
ServiceDictionary Text(const std::string& key, const std::string& value)
{
    ServiceDictionary dictionary;
    dictionary.SetData(key, value.data(), value.size());
    return dictionary;
}

std::string TextOf(const ServiceObject& object)
{
    const std::string* text = object.GetDictionary().GetData("message");
    return text ? *text : "<none>";
}

/// A service that answers "re:" + the message text, leaves "silent" unanswered and records what came.
class EchoService
{
public:
    // `privileged` chooses between the privileged and the user service folder. `received` is
    // declared before `listener`, so it exists before the listener can call the handler and is
    // destroyed only after the listener.
    explicit EchoService(bool privileged = true)
        : listener(kService, privileged,
                   [this](const ServiceDictionary& message, bool expectsReply) -> std::optional<ServiceDictionary>
                   {
                       received.Add(message);
                       // A message without a "message" entry is treated as empty text and answered
                       // with "re:".
                       std::string text = message.GetData("message") ? *message.GetData("message") : "";
                       // One-way messages are recorded but never answered, since no reply is
                       // expected for them.
                       if (text == "silent" || !expectsReply)
                           return std::nullopt;
                       return Text("message", "re:" + text);
                   })
    {
    }

    Collector<ServiceDictionary> received;
    LocalServiceListener listener;
};

/// What one connection's handlers saw, with a count per request so that every call shows.
struct Observed
{
    Collector<std::string> events;
    // Guards callsPerRequest, which every reply handler increments.
    std::mutex mutex;
    std::map<int, int> callsPerRequest;
    Collector<std::pair<int, std::string>> replies;

    // Each handler counts its call under the lock before it records the reply, so a test that has
    // waited for a reply also sees its count; errors are recorded by their short names.
    LocalServiceConnection::Handler ReplyHandler(int request)
    {
        return [this, request](const ServiceObject& reply)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++callsPerRequest[request];
            }
            replies.Add({request, reply.IsError() ? ErrorName(reply.GetError()) : TextOf(reply)});
        };
    }

    LocalServiceConnection::Handler EventHandler()
    {
        return [this](const ServiceObject& event)
        { events.Add(event.IsError() ? ErrorName(event.GetError()) : TextOf(event)); };
    }

    // Short names that the tests compare against; any value the switch does not name gives "?".
    static std::string ErrorName(ServiceError error)
    {
        switch (error)
        {
        case ServiceError::ConnectionInvalid:
            return "invalid";
        case ServiceError::ConnectionInterrupted:
            return "interrupted";
        case ServiceError::TerminationImminent:
            return "termination";
        }
        return "?";
    }
};

// The event handler is set before Resume, so no event can arrive while none is installed.
std::unique_ptr<LocalServiceConnection> Connect(Observed& observed, bool privileged = true)
{
    auto connection = std::make_unique<LocalServiceConnection>(kService, privileged);
    connection->SetEventHandler(observed.EventHandler());
    connection->Resume();
    return connection;
}

TEST(ServicePacketTest, RoundTripKeepsEntriesTypesAndBytes)
{
    // An id whose eight bytes all differ, so a byte-order mistake in encoding or decoding changes
    // the decoded value.
    ServicePacket packet{ServicePacket::Kind::Request, 0x0102030405060708ull, {}};
    // c_str() ends at the embedded NUL, so only "up" is stored, which the check below confirms.
    packet.dictionary.SetString("source", std::string("up\0dater", 8).c_str());
    packet.dictionary.SetData("message", "a\0b", 3);
    std::optional<ServicePacket> decoded = DecodeServicePacket(EncodeServicePacket(packet));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->kind, ServicePacket::Kind::Request);
    EXPECT_EQ(decoded->id, 0x0102030405060708ull);
    ASSERT_EQ(decoded->dictionary.Entries().size(), 2u);
    EXPECT_EQ(*decoded->dictionary.GetString("source"), "up");
    EXPECT_EQ(*decoded->dictionary.GetData("message"), std::string("a\0b", 3));
    // The "source" entry is a string, so asking for it as data gives nothing: decoding keeps each
    // entry's type.
    EXPECT_EQ(decoded->dictionary.GetData("source"), nullptr);
}

TEST(ServicePacketTest, MalformedPacketsAreRefused)
{
    ServicePacket good{ServicePacket::Kind::Reply, 7, Text("message", "ok")};
    std::string bytes = EncodeServicePacket(good);
    // Encodes a single "k" to "v" data entry, which the two edits below reshape into packets that
    // must be refused.
    std::string twoEntries = EncodeServicePacket({ServicePacket::Kind::Reply, 7, Text("k", "v")});
    std::string duplicate = twoEntries;
    // Byte 9 is set to 2 and the bytes of the single entry, from byte 13 on, are appended again,
    // so the packet carries the same key twice.
    duplicate[9] = 2;
    duplicate += duplicate.substr(13);
    std::string stringWithNul = twoEntries;
    // Byte 13, the byte the "unknown entry type" case also replaces, becomes 1, and the value's
    // last byte becomes NUL, giving the string value with a NUL that the case below names.
    stringWithNul[13] = 1;
    stringWithNul.back() = '\0';
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"truncated", bytes.substr(0, bytes.size() - 1)},
        {"trailing byte", bytes + "x"},
        {"unknown kind", std::string(1, '\x09') + bytes.substr(1)},
        {"unknown entry type", bytes.substr(0, 13) + '\x07' + bytes.substr(14)},
        {"key twice", duplicate},
        {"NUL in a string value", stringWithNul},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        // Every row must be refused as a whole; the decoder returns no partial packet.
        EXPECT_FALSE(DecodeServicePacket(row.bytes));
    }
}

class LocalServiceTest : public testing::Test
{
protected:
    LocalServiceFolder folder;
};

// The one-way message reaches the service but produces no reply, so two replies arrive for the two
// requests, in order, and the service records three messages.
TEST_F(LocalServiceTest, RequestsGetTheirRepliesAndMessagesArrive)
{
    EchoService service;
    Observed observed;
    auto connection = Connect(observed);
    connection->SendMessage(Text("message", "one-way"));
    connection->SendMessageWithReply(Text("message", "a"), observed.ReplyHandler(1));
    connection->SendMessageWithReply(Text("message", "b"), observed.ReplyHandler(2));
    auto replies = observed.replies.WaitFor(2);
    EXPECT_EQ(replies, (std::vector<std::pair<int, std::string>>{{1, "re:a"}, {2, "re:b"}}));
    EXPECT_EQ(service.received.WaitFor(3).size(), 3u);
}

// Odd-numbered requests are "silent" and never answered. After the service has read all 20 and the
// 10 answers have arrived, Cancel and then release must end every remaining handler: 10 unanswered
// requests plus the one sent after Cancel give 11 "invalid" replies, 21 in all.
TEST_F(LocalServiceTest, EveryReplyHandlerRunsExactlyOnceAndNoneAfterRelease)
{
    EchoService service;
    Observed observed;
    auto connection = Connect(observed);
    for (int request = 0; request < 20; ++request)
        connection->SendMessageWithReply(Text("message", request % 2 ? "silent" : "x"), observed.ReplyHandler(request));
    service.received.WaitFor(20);
    observed.replies.WaitFor(10);
    connection->Cancel();
    connection->SendMessageWithReply(Text("message", "after cancel"), observed.ReplyHandler(20));
    connection.reset();
    // Read right after reset, without waiting, so the count shows that the release itself ran the
    // outstanding handlers.
    std::size_t answeredOnRelease = observed.replies.Items().size();
    EXPECT_EQ(answeredOnRelease, 21u);
    for (int request = 0; request <= 20; ++request)
        EXPECT_EQ(observed.callsPerRequest[request], 1) << request;
    for (const auto& [request, reply] : observed.replies.Items())
        EXPECT_EQ(reply, request % 2 || request == 20 ? "invalid" : "re:x") << request;
    // The last event the connection reports on release is "invalid".
    EXPECT_EQ(observed.events.Items().back(), "invalid");
}

// A connection that was never resumed has sent nothing, yet its release still calls the pending
// handler once with "invalid".
TEST_F(LocalServiceTest, ConnectionNeverResumedEndsItsRequestsOnRelease)
{
    Observed observed;
    {
        LocalServiceConnection connection(kService, true);
        connection.SendMessageWithReply(Text("message", "x"), observed.ReplyHandler(1));
    }
    EXPECT_EQ(observed.replies.Items(), (std::vector<std::pair<int, std::string>>{{1, "invalid"}}));
}

// No listener exists in the folder, so the request ends with "invalid" and the event handler also
// receives "invalid".
TEST_F(LocalServiceTest, MissingServiceInvalidatesTheConnection)
{
    Observed observed;
    auto connection = Connect(observed);
    connection->SendMessageWithReply(Text("message", "x"), observed.ReplyHandler(1));
    EXPECT_EQ(observed.replies.WaitFor(1), (std::vector<std::pair<int, std::string>>{{1, "invalid"}}));
    EXPECT_EQ(observed.events.WaitFor(1), std::vector<std::string>{"invalid"});
}

// The "silent" request is still open when the service goes away: its reply becomes "interrupted"
// and the event handler sees "termination" followed by "interrupted". A new listener under the
// same name then answers the same connection's next request.
TEST_F(LocalServiceTest, ServiceThatEndsAnnouncesItThenTheNextSendConnectsAnew)
{
    Observed observed;
    auto service = std::make_unique<EchoService>();
    auto connection = Connect(observed);
    connection->SendMessageWithReply(Text("message", "silent"), observed.ReplyHandler(1));
    service->received.WaitFor(1);
    service.reset();
    EXPECT_EQ(observed.replies.WaitFor(1), (std::vector<std::pair<int, std::string>>{{1, "interrupted"}}));
    EXPECT_EQ(observed.events.WaitFor(2), (std::vector<std::string>{"termination", "interrupted"}));

    EchoService restarted;
    connection->SendMessageWithReply(Text("message", "again"), observed.ReplyHandler(2));
    EXPECT_EQ(observed.replies.WaitFor(2).back(), (std::pair<int, std::string>{2, "re:again"}));
}

// Waiting for the first reply makes sure the listener already holds the connection when Notify is
// called.
TEST_F(LocalServiceTest, ServiceMessagesReachTheEventHandler)
{
    EchoService service;
    Observed observed;
    auto connection = Connect(observed);
    connection->SendMessageWithReply(Text("message", "hello"), observed.ReplyHandler(1));
    observed.replies.WaitFor(1);
    service.listener.Notify(Text("message", "news"));
    EXPECT_EQ(observed.events.WaitFor(1), std::vector<std::string>{"news"});
}

// Each round notifies first and then sends a request, so the notification must arrive before the
// reply. Waiting for both arrivals per round keeps the rounds apart, and 200 rounds give an
// ordering fault many chances to show.
TEST_F(LocalServiceTest, MessageNotifiedBeforeARequestArrivesBeforeItsReply)
{
    EchoService service;
    Collector<std::string> arrivals;
    auto connection = std::make_unique<LocalServiceConnection>(kService, true);
    connection->SetEventHandler([&](const ServiceObject& event)
                                { arrivals.Add(event.IsError() ? "error" : TextOf(event)); });
    connection->Resume();
    connection->SendMessageWithReply(Text("message", "hello"),
                                     [&](const ServiceObject& reply) { arrivals.Add(TextOf(reply)); });
    std::vector<std::string> expected{"re:hello"};
    ASSERT_EQ(arrivals.WaitFor(1), expected) << "the listener holds the connection";
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round)
    {
        const std::string number = std::to_string(round);
        service.listener.Notify(Text("message", "news " + number));
        connection->SendMessageWithReply(Text("message", number),
                                         [&](const ServiceObject& reply) { arrivals.Add(TextOf(reply)); });
        expected.push_back("news " + number);
        expected.push_back("re:" + number);
        // Stops at the first round whose arrivals fall short instead of waiting on every later
        // round.
        ASSERT_EQ(arrivals.WaitFor(expected.size()).size(), expected.size()) << round;
    }
    const std::vector<std::string> items = arrivals.Items();
    // The first place where the arrivals differ from the expected list names both values in the
    // failure message.
    const auto [seen, wanted] = std::mismatch(items.begin(), items.end(), expected.begin(), expected.end());
    EXPECT_TRUE(seen == items.end() && wanted == expected.end())
        << "first out of order: " << (seen == items.end() ? "<end>" : *seen) << " where "
        << (wanted == expected.end() ? "<end>" : *wanted) << " was due";
}

// The message text alone is kMaxServicePacketBytes bytes, so with the packet's other bytes it
// cannot be sent; only that request fails with "interrupted", and the next one is still answered.
TEST_F(LocalServiceTest, OversizedMessageFailsAloneAndTheConnectionGoesOn)
{
    EchoService service;
    Observed observed;
    auto connection = Connect(observed);
    connection->SendMessageWithReply(Text("message", std::string(kMaxServicePacketBytes, 'x')),
                                     observed.ReplyHandler(1));
    connection->SendMessageWithReply(Text("message", "small"), observed.ReplyHandler(2));
    auto replies = observed.replies.WaitFor(2);
    EXPECT_EQ(replies, (std::vector<std::pair<int, std::string>>{{1, "interrupted"}, {2, "re:small"}}));
}

// Both a std::exception and any other thrown value must be caught, reported on standard error with
// the exception's text or "unknown exception", and must not stop the connection from delivering
// later replies.
TEST_F(LocalServiceTest, HandlerThatThrowsIsReportedAndTheConnectionGoesOn)
{
    const struct
    {
        const char* name;
        std::function<void()> raise;
        std::string report;
    } cases[] = {
        {"a standard exception", [] { throw std::runtime_error("broken handler"); }, "broken handler"},
        {"anything else", [] { throw 42; }, "unknown exception"},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        EchoService service;
        Observed observed;
        Collector<std::string> raised; // the notifications whose handler threw
        StandardErrorCapture errors;
        auto connection = std::make_unique<LocalServiceConnection>(kService, true);
        connection->SetEventHandler(
            [&](const ServiceObject& event)
            {
                if (!event.IsError())
                {
                    raised.Add("news");
                    // Throws before the event is passed on, so "news" never reaches
                    // observed.events.
                    row.raise();
                }
                observed.EventHandler()(event);
            });
        connection->Resume();
        connection->SendMessageWithReply(Text("message", "first"), [&](const ServiceObject&) { row.raise(); });
        connection->SendMessageWithReply(Text("message", "second"), observed.ReplyHandler(2));
        // Request 1's handler threw before recording anything, so the first recorded reply is
        // request 2's.
        EXPECT_EQ(observed.replies.WaitFor(1), (std::vector<std::pair<int, std::string>>{{2, "re:second"}}));
        service.listener.Notify(Text("message", "news"));
        connection->SendMessageWithReply(Text("message", "third"), observed.ReplyHandler(3));
        EXPECT_EQ(observed.replies.WaitFor(2).back(), (std::pair<int, std::string>{3, "re:third"}));
        // The notification may come after the reply to the later request: given while the listener waits, it goes
        // out once the listener has served the request that it read in the same round.
        EXPECT_EQ(raised.WaitFor(1).size(), 1u);
        connection.reset();
        // The only event recorded is the release's "invalid", because the handler threw on the
        // notification before recording it.
        EXPECT_EQ(observed.events.Items(), std::vector<std::string>{"invalid"}) << "the message's handler threw";
        const std::string report = "A handler of the connection to " + kService + " failed: " + row.report + "\n";
        // One report comes from the reply handler that threw and one from the event handler.
        EXPECT_EQ(errors.Text(), report + report);
    }
}

// A service handler that throws sends no reply for that request. The next request on the same
// connection is still answered, and one report naming the socket path appears on standard error.
TEST_F(LocalServiceTest, ServiceHandlerThatThrowsAnswersNothingAndIsReported)
{
    StandardErrorCapture errors;
    std::string socketPath;
    {
        LocalServiceListener listener(kService, true,
                                      [](const ServiceDictionary& message, bool) -> std::optional<ServiceDictionary>
                                      {
                                          if (*message.GetData("message") == "break")
                                              throw std::runtime_error("broken service");
                                          return Text("message", "fine");
                                      });
        // The path is kept so the expected report can be built after the listener has been
        // destroyed.
        socketPath = listener.SocketPath();
        Observed observed;
        auto connection = Connect(observed);
        connection->SendMessageWithReply(Text("message", "break"), observed.ReplyHandler(1));
        connection->SendMessageWithReply(Text("message", "next"), observed.ReplyHandler(2));
        // The first recorded reply is request 2's "fine", since request 1 is never answered.
        EXPECT_EQ(observed.replies.WaitFor(1), (std::vector<std::pair<int, std::string>>{{2, "fine"}}));
    }
    // Checked after the scope ends, when both the connection and the listener are gone.
    EXPECT_EQ(errors.Text(), "The handler of the service at " + socketPath + " failed: broken service\n");
}

// Talks to the listener through a raw descriptor: after a record that does not decode, the
// listener closes the socket, and the next receive reports Closed.
TEST_F(LocalServiceTest, ListenerDropsAPeerThatSendsGarbage)
{
    EchoService service;
    LocalServicePeer peer;
    std::string problem;
    int descriptor = ConnectToLocalService(kService, true, peer, problem);
    ASSERT_GE(descriptor, 0) << problem;
    // The listener runs in this same process, so the peer's process id is the test's own.
    EXPECT_EQ(peer.pid, ::getpid());
    ASSERT_EQ(SendRecord(descriptor, "not a packet"), IoStatus::Done);
    Readiness ready;
    // Waits until the socket shows the listener's reaction, bounded by 10000, before the receive.
    WaitForSocketOrWake(descriptor, false, -1, ready, 10000);
    std::string record;
    EXPECT_EQ(ReceiveRecord(descriptor, kMaxServicePacketBytes, record), IoStatus::Closed);
    CloseDescriptor(descriptor);
}

// Each row spoils one thing the connecting side checks, expects a refusal with a problem text,
// then repairs it and expects a connection again, which shows the refusal came from the spoiled
// condition alone.
TEST_F(LocalServiceTest, UntrustedFoldersAndSocketsAreRefused)
{
    EchoService service;
    std::string path = service.listener.SocketPath();
    LocalServiceSettings settings = GetLocalServiceSettings();
    const struct
    {
        const char* name;
        std::function<void()> spoil;
        std::function<void()> repair;
    } cases[] = {
        {"folder writable by others",
         [&]
         {
             std::filesystem::permissions(settings.privilegedDirectory, std::filesystem::perms::others_write,
                                          std::filesystem::perm_options::add);
         },
         [&]
         {
             std::filesystem::permissions(settings.privilegedDirectory, std::filesystem::perms::others_write,
                                          std::filesystem::perm_options::remove);
         }},
        {"folder of another owner",
         [&]
         {
             // The expected owner becomes one more than the folder's real owner, so the folder no
             // longer belongs to the owner the settings name.
             SetLocalServiceSettingsForTesting(
                 {settings.privilegedDirectory, settings.userDirectory, settings.privilegedOwner + 1});
         },
         [&] { SetLocalServiceSettingsForTesting(settings); }},
        {"socket replaced by a link",
         [&]
         {
             // The real socket is moved aside and a symbolic link put in its place, so the path
             // still leads to a working socket but is no longer a socket itself.
             std::filesystem::rename(path, path + ".real");
             std::filesystem::create_symlink(path + ".real", path);
         },
         [&]
         {
             std::filesystem::remove(path);
             std::filesystem::rename(path + ".real", path);
         }},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        row.spoil();
        LocalServicePeer peer;
        std::string problem;
        EXPECT_EQ(ConnectToLocalService(kService, true, peer, problem), -1);
        EXPECT_FALSE(problem.empty());
        row.repair();
        int descriptor = ConnectToLocalService(kService, true, peer, problem);
        EXPECT_GE(descriptor, 0) << problem;
        CloseDescriptor(descriptor);
    }
}

// Needs root: the folder and socket are given to user 4242, which becomes the expected owner,
// while the listener still runs as root, so the peer's user does not match and the connection is
// refused before any message is sent.
TEST_F(LocalServiceTest, PrivilegedServiceWhosePeerIsNotItsOwnerIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to another user";
    EchoService service;
    LocalServiceSettings settings = GetLocalServiceSettings();
    const uid_t otherUser = 4242;
    ASSERT_EQ(::chown(settings.privilegedDirectory.c_str(), otherUser, 0), 0);
    ASSERT_EQ(::lchown(service.listener.SocketPath().c_str(), otherUser, 0), 0);
    SetLocalServiceSettingsForTesting({settings.privilegedDirectory, settings.userDirectory, otherUser});
    LocalServicePeer peer;
    std::string problem;
    EXPECT_EQ(ConnectToLocalService(kService, true, peer, problem), -1);
    EXPECT_EQ(problem, "the service " + kService + " does not run as its owner");

    Observed observed;
    auto connection = Connect(observed);
    connection->SendMessageWithReply(Text("message", "x"), observed.ReplyHandler(1));
    EXPECT_EQ(observed.replies.WaitFor(1), (std::vector<std::pair<int, std::string>>{{1, "invalid"}}));
    // The service received nothing, so the refusal happened before sending.
    EXPECT_EQ(service.received.Items().size(), 0u);
    // Gives the folder back to the test's user so that later cleanup of the folder works.
    ASSERT_EQ(::chown(settings.privilegedDirectory.c_str(), ::geteuid(), 0), 0);
}

// A non-privileged listener puts its socket in the user folder, and a non-privileged connection
// finds it there.
TEST_F(LocalServiceTest, ServicesOfTheUserLiveInTheirPrivateFolder)
{
    EchoService service(false);
    EXPECT_EQ(std::filesystem::path(service.listener.SocketPath()).parent_path(),
              GetLocalServiceSettings().userDirectory);
    Observed observed;
    auto connection = Connect(observed, false);
    connection->SendMessageWithReply(Text("message", "u"), observed.ReplyHandler(1));
    EXPECT_EQ(observed.replies.WaitFor(1), (std::vector<std::pair<int, std::string>>{{1, "re:u"}}));
}

// The second listener on the same name takes over the socket path; destroying the first must leave
// that file, and destroying the second removes it.
TEST_F(LocalServiceTest, ListenerRemovesOnlyItsOwnSocketFile)
{
    auto first = std::make_unique<EchoService>();
    std::string path = first->listener.SocketPath();
    {
        EchoService second;
        first.reset();
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}
} // namespace
