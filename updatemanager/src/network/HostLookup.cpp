/*
 * HostLookup turns a numeric address into its answer at once. For a name it starts a detached
 * thread running the lookup function current at that moment, and the thread posts its answer into
 * a shared Outcome. Wait blocks until an address, a failure or an abandon is there, and Abandon
 * takes precedence over any answer. The shared Outcome lets the thread finish after its HostLookup
 * is gone.
 */
#include "updatemanager/src/network/HostLookup.h"

#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace Brivane::UpdateManager
{
namespace
{
std::mutex lookupMutex;
HostLookupFunction lookupForTesting; // guarded by lookupMutex

// Copied under the lock, so a later SetHostLookupForTesting cannot change a lookup already
// started.
HostLookupFunction CurrentLookup()
{
    std::lock_guard<std::mutex> lock(lookupMutex);
    if (lookupForTesting)
        return lookupForTesting;
    // Building a SocketAddress from a name resolves it through the system.
    return [](const std::string& host, Poco::UInt16 port) { return Poco::Net::SocketAddress(host, port); };
}
} // namespace

// Shared by the waiting thread and the lookup thread, which may outlive the HostLookup.
struct HostLookup::Outcome
{
    std::mutex mutex;
    std::condition_variable settled;
    // Guarded by mutex.
    std::optional<Poco::Net::SocketAddress> address;
    std::exception_ptr failure;
    // Once set, Wait throws even if the thread answers later.
    bool abandoned = false;
};

HostLookup::HostLookup(const std::string& host, Poco::UInt16 port) : outcome(std::make_shared<Outcome>())
{
    Poco::Net::IPAddress numeric;
    if (Poco::Net::IPAddress::tryParse(host, numeric))
    {
        outcome->address.emplace(numeric, port);
        return;
    }
    // The thread holds its own shared_ptr and copies of host and port, and is detached so the
    // destructor never waits for it.
    std::thread(
        [shared = outcome, lookup = CurrentLookup(), host, port]
        {
            std::optional<Poco::Net::SocketAddress> found;
            std::exception_ptr failure;
            try
            {
                found = lookup(host, port);
            }
            catch (...)
            {
                failure = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                // Exactly one of found and failure is set, and both are published together under
                // the lock.
                shared->address = found;
                shared->failure = failure;
            }
            shared->settled.notify_all();
        })
        .detach();
}

// Dropping outcome here leaves it alive as long as the lookup thread holds its copy.
HostLookup::~HostLookup() = default;

Poco::Net::SocketAddress HostLookup::Wait()
{
    std::unique_lock<std::mutex> lock(outcome->mutex);
    outcome->settled.wait(lock, [this] { return outcome->address || outcome->failure || outcome->abandoned; });
    // Checked before the answer, so an Abandon after the address arrived still makes Wait throw.
    if (outcome->abandoned)
        throw Poco::Net::NetException("the request was aborted");
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    return *outcome->address;
}

void HostLookup::Abandon()
{
    {
        std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->abandoned = true;
    }
    outcome->settled.notify_all();
}

// Only lookups started afterwards use the new function.
void SetHostLookupForTesting(HostLookupFunction lookup)
{
    std::lock_guard<std::mutex> lock(lookupMutex);
    lookupForTesting = std::move(lookup);
}
} // namespace Brivane::UpdateManager
