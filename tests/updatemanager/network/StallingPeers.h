#pragma once

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Brivane::Testing
{
/// A listener on 127.0.0.1 that never accepts. With `fullQueue`, its queue of connections waiting to be
/// accepted is filled first, so that a client's connect waits for an answer that never comes; otherwise a
/// client connects and then waits for ever: in its TLS handshake, or for an answer to its request.
class SilentListener
{
public:
    explicit SilentListener(bool fullQueue);

    /// "<scheme>://127.0.0.1:<port>/files/Setup.dmg".
    std::string Url(const std::string& scheme) const;

    /// Whether a client's connect to the full queue is under way, within a few seconds.
    bool ClientConnecting() const;

    /// Whether a client's connection waits in the queue (then connected), within a few seconds.
    bool ClientConnected();

    /// Closes the listener, which makes every waiting client fail.
    void Close();

private:
    Poco::Net::ServerSocket listener;
    Poco::Net::StreamSocket filler;
};

/// A plain HTTP server on 127.0.0.1 that answers the first request of one connection with exactly the bytes
/// given (status line, header and body), then closes the connection, or with `staysOpen` says nothing more until the
/// client closes it.
class ScriptedServer
{
public:
    explicit ScriptedServer(std::string answer, bool staysOpen = false);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::string Url() const; // "http://127.0.0.1:<port>/files/Setup.dmg"

private:
    void Serve();

    Poco::Net::ServerSocket listener;
    std::string answer;
    bool staysOpen;
    std::atomic<bool> stopping{false};
    std::thread thread;
};
/// While it lives, the downloads' lookups of server names are answered here instead of by the system: the name
/// "stalled.test" waits until Release (or the end of the object), every other name is 127.0.0.1.
class TestNameLookups
{
public:
    TestNameLookups();
    ~TestNameLookups();
    TestNameLookups(const TestNameLookups&) = delete;
    TestNameLookups& operator=(const TestNameLookups&) = delete;

    /// "<scheme>://stalled.test:8443/files/Setup.dmg".
    static std::string StalledUrl(const std::string& scheme);

    /// Whether a lookup of the stalled name is under way, within a few seconds.
    bool LookupWaiting() const;

    /// Ends the waiting lookups and every later one, with no address found.
    void Release();

private:
    struct State;
    std::shared_ptr<State> state;
};
} // namespace Brivane::Testing
