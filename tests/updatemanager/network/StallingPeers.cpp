/*
 * Provides test peers that stop a download at a chosen stage. SilentListener never accepts, so a
 * client hangs either while connecting or after it has connected. ScriptedServer answers one
 * connection on its own thread with fixed bytes. TestNameLookups replaces the program's host
 * lookup so that one name blocks until it is released. Readiness checks poll for up to ten
 * seconds. TestNameLookups' state is shared between the object and the installed hook.
 */
#include "tests/updatemanager/network/StallingPeers.h"

#include "tests/support/PollUntil.h"
#include "updatemanager/src/network/HostLookup.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>

namespace Brivane::Testing
{
namespace
{
constexpr auto kPatience = std::chrono::seconds(10);

std::string LocalUrl(const std::string& scheme, std::uint16_t port)
{
    return scheme + "://127.0.0.1:" + std::to_string(port) + "/files/Setup.dmg";
}

// Whether the system lists a connection of ours to `port` that still waits for the answer to its request.
bool HasConnectionRequestTo(std::uint16_t port)
{
    // /proc/net/tcp prints the port as four uppercase hex digits, so port 8080 becomes ":1F90".
    // The colon, four digits and the terminator fit in eight bytes.
    char remoteEnd[8];
    std::snprintf(remoteEnd, sizeof remoteEnd, ":%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // Skips the column header line.
    std::getline(table, line);
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 02 is SYN_SENT in the kernel's table. Only the port at the end of the remote
        // address is matched, and only the IPv4 table is read.
        if (state == "02" && remote.size() > 5 && remote.compare(remote.size() - 5, 5, remoteEnd) == 0)
            return true;
    }
    return false;
}
} // namespace

// A full queue asks for a backlog of zero. Otherwise a backlog of 64 lets clients finish
// connecting and then wait.
SilentListener::SilentListener(bool fullQueue) : listener(Poco::Net::SocketAddress("127.0.0.1", 0), fullQueue ? 0 : 64)
{
    if (!fullQueue)
        return;
    // With no room for more, the queue is full once the filler's connection waits in it.
    filler.connect(listener.address());
    // A readable listening socket means a connection waits to be accepted. Throwing here stops a
    // test from running against a queue that never filled.
    if (!listener.poll(Poco::Timespan(10, 0), Poco::Net::Socket::SELECT_READ))
        throw std::runtime_error("the listener's queue did not fill");
}

std::string SilentListener::Url(const std::string& scheme) const
{
    return LocalUrl(scheme, listener.address().port());
}

bool SilentListener::ClientConnecting() const
{
    // The kernel's table is polled because a connect still in progress is invisible to the
    // listener.
    return PollUntil([&] { return HasConnectionRequestTo(listener.address().port()); }, kPatience);
}

bool SilentListener::ClientConnected()
{
    // Because nothing ever accepts, the listener stays readable once a connection is queued.
    return listener.poll(Poco::Timespan(10, 0), Poco::Net::Socket::SELECT_READ);
}

void SilentListener::Close()
{
    listener.close();
}

// `thread` is declared last, so Serve starts only after every member it uses has been built.
ScriptedServer::ScriptedServer(std::string answer, bool staysOpen)
    : listener(Poco::Net::SocketAddress("127.0.0.1", 0)), answer(std::move(answer)), staysOpen(staysOpen),
      thread([this] { Serve(); })
{
}

ScriptedServer::~ScriptedServer()
{
    // Serve notices `stopping` within one 100 ms poll, but a pending receive can hold the join for
    // up to its 30 second timeout.
    stopping = true;
    thread.join();
}

std::string ScriptedServer::Url() const
{
    return LocalUrl("http", listener.address().port());
}

void ScriptedServer::Serve()
{
    // Only one connection is ever accepted, and Serve returns after handling it.
    while (!listener.poll(Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_READ))
    {
        if (stopping)
            return;
    }
    try
    {
        Poco::Net::StreamSocket client = listener.acceptConnection();
        client.setReceiveTimeout(Poco::Timespan(30, 0));
        std::string request;
        char buffer[4096];
        // Reads until the blank line that ends the request's header; any request body is ignored.
        // A zero or negative count means the client closed first.
        while (request.find("\r\n\r\n") == std::string::npos)
        {
            int count = client.receiveBytes(buffer, sizeof buffer);
            if (count <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(count));
        }
        // MSG_NOSIGNAL: a client that went away ends the answer, not the test.
        for (std::size_t sent = 0; sent < answer.size();)
            sent += static_cast<std::size_t>(
                client.sendBytes(answer.data() + sent, static_cast<int>(answer.size() - sent), MSG_NOSIGNAL));
        // With `staysOpen`, waits in 100 ms steps until the destructor sets `stopping` or a
        // readable socket yields no bytes because the client closed.
        while (staysOpen && !stopping)
        {
            if (client.poll(Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_READ) &&
                client.receiveBytes(buffer, sizeof buffer) <= 0)
                return;
        }
        // Ends the answer with a FIN, so the client sees the stream close.
        client.shutdownSend();
    }
    catch (const Poco::Exception&)
    {
        // The client went away first.
    }
}
struct TestNameLookups::State
{
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool released = false;
};

TestNameLookups::TestNameLookups() : state(std::make_shared<State>())
{
    // The hook holds its own pointer to State, so State lives as long as the hook.
    UpdateManager::SetHostLookupForTesting(
        [shared = state](const std::string& host, Poco::UInt16 port)
        {
            if (host != "stalled.test")
                return Poco::Net::SocketAddress("127.0.0.1", port);
            std::unique_lock<std::mutex> lock(shared->mutex);
            // Counted and announced so that LookupWaiting wakes up. Once `released` is set, every
            // later lookup of this name skips the wait and fails at once.
            ++shared->waiting;
            shared->changed.notify_all();
            shared->changed.wait(lock, [&] { return shared->released; });
            --shared->waiting;
            throw Poco::Net::HostNotFoundException(host);
        });
}

TestNameLookups::~TestNameLookups()
{
    // Releases first so lookups blocked on other threads end before the hook is removed.
    Release();
    UpdateManager::SetHostLookupForTesting(nullptr);
}

std::string TestNameLookups::StalledUrl(const std::string& scheme)
{
    return scheme + "://stalled.test:8443/files/Setup.dmg";
}

bool TestNameLookups::LookupWaiting() const
{
    std::unique_lock<std::mutex> lock(state->mutex);
    // Returns the predicate's result, which is false if nothing waited within ten seconds.
    return state->changed.wait_for(lock, kPatience, [this] { return state->waiting > 0; });
}

void TestNameLookups::Release()
{
    {
        // Set under the mutex so a waiter checking its predicate cannot miss the change; the
        // notify follows the unlock.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->released = true;
    }
    state->changed.notify_all();
}
} // namespace Brivane::Testing
