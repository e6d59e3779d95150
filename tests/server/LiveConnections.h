#pragma once

#include <atomic>
#include <mutex>
#include <set>

namespace Brivane::Testing
{
/// The sockets of the connections being served, so that stopping the server can end them all at once, however
/// they are blocked. A connection adds its socket before it serves and removes it before it closes it, so a
/// shutdown never reaches a descriptor that was closed and reused. Thread-safe.
class LiveConnections
{
public:
    /// False once stopping has begun: the connection must not be served.
    bool Add(int descriptor);
    void Remove(int descriptor);

    /// Refuses new connections and shuts every live socket down (both ways), which wakes blocked reads and writes.
    void StopAll();

    /// Set by StopAll; read by loops that wait on their own.
    const std::atomic<bool>& Stopping() const { return stopping; }

private:
    std::mutex mutex;
    std::set<int> descriptors; // guarded by mutex
    std::atomic<bool> stopping{false};
};
} // namespace Brivane::Testing
