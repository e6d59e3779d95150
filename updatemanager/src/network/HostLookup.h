#pragma once

#include <Poco/Net/SocketAddress.h>

#include <functional>
#include <memory>
#include <string>

namespace Brivane::UpdateManager
{
/// The address of a server, looked up as the library's socket address does (a numeric address at once, a
/// name through the system's resolver), on a thread of its own, so that another thread can end the wait for
/// it at once. The system's lookup cannot be interrupted: an abandoned one goes on in the background until the
/// resolver's own time-outs end it, and its answer is dropped.
class HostLookup
{
public:
    /// Starts the lookup; throws std::system_error when no thread can be started.
    HostLookup(const std::string& host, Poco::UInt16 port);
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    /// Waits for the address. Throws what the lookup threw (Poco::Net::HostNotFoundException, ...), or
    /// Poco::Net::NetException once abandoned.
    Poco::Net::SocketAddress Wait();

    /// Ends Wait at once; any thread.
    void Abandon();

private:
    struct Outcome;
    std::shared_ptr<Outcome> outcome;
};

/// What the lookup thread runs for a name; nothing restores the system's. For tests of a lookup that stalls.
using HostLookupFunction = std::function<Poco::Net::SocketAddress(const std::string& host, Poco::UInt16 port)>;
void SetHostLookupForTesting(HostLookupFunction lookup);
} // namespace Brivane::UpdateManager
