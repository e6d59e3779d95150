#pragma once

#include "platform/WakePipe.h"
#include "platform/standins/ServiceObject.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Brivane::Platform
{
/// A connection to a named local service (see LocalServiceDirectory.h for where services live and what is
/// checked before a connection counts).
///
/// Order of calls: construct, SetEventHandler, Resume, then any number of sends; Cancel when done; the
/// destructor releases it. Nothing happens before Resume: sends wait in the queue. The connection's own
/// thread connects, carries the messages and runs every handler, one at a time and concurrently with the
/// caller's threads.
///
/// Every request's reply handler runs exactly once: with the reply dictionary, with ConnectionInterrupted
/// when the service closed the connection (or the message was too large to send), or with
/// ConnectionInvalid when the service cannot be reached or the connection was cancelled. The event handler
/// gets the service's own messages, the interruptions and, last, the invalidation, each before the reply
/// handlers of the requests that it ends. After an interruption
/// the next send connects anew. After Cancel every outstanding reply handler gets ConnectionInvalid, and
/// later sends too.
///
/// A handler that throws is reported on standard error and ends there; the connection goes on.
/// Sends and Cancel may be called from any thread, handlers included. The destructor must not run on a
/// handler: it cancels, then waits until the last handler has returned; no handler runs afterwards.
class LocalServiceConnection
{
public:
    using Handler = std::function<void(const ServiceObject&)>;

    LocalServiceConnection(std::string serviceName, bool privileged);
    ~LocalServiceConnection();
    LocalServiceConnection(const LocalServiceConnection&) = delete;
    LocalServiceConnection& operator=(const LocalServiceConnection&) = delete;

    /// Before Resume only.
    void SetEventHandler(Handler handler);

    /// Starts the connection; a second call does nothing.
    void Resume();

    void Cancel();

    /// Sends a message that gets no reply.
    void SendMessage(const ServiceDictionary& message);

    /// Sends a message whose reply (or error) goes to `replyHandler`.
    void SendMessageWithReply(const ServiceDictionary& message, Handler replyHandler);

    /// Whether the caller is the connection's own thread, inside a handler: a wait there for a later handler,
    /// or for the destructor, never ends.
    bool IsOwnThread();

private:
    enum class State
    {
        Connecting,
        Open,
        Interrupted,
        Invalid,
    };

    struct Outgoing
    {
        std::string packet;
        std::uint64_t id = 0;
        Handler replyHandler;
    };

    struct Delivery
    {
        Handler handler;
        ServiceObject object;
    };
    using Deliveries = std::vector<Delivery>;

    void Send(const ServiceDictionary& message, Handler replyHandler);
    void Run();
    // The steps of Run; "Locked" ones need the mutex held.
    bool Open();
    void UpdateLocked(Deliveries& deliveries);
    void EndLocked(State newState, ServiceError error, Deliveries& deliveries);
    void ReadPackets(Deliveries& deliveries);
    void WritePackets(Deliveries& deliveries);
    void Deliver(Deliveries& deliveries);

    // Constant after construction (the event handler after Resume).
    const std::string serviceName;
    const bool privileged;
    Handler eventHandler;
    WakePipe wake;
    std::thread worker;

    // Touched by the worker only (by the destructor after the worker ended).
    int socket = -1;

    std::mutex mutex;
    // Guarded by mutex.
    State state = State::Connecting;
    bool cancelled = false;
    bool released = false;
    std::uint64_t nextId = 1;
    std::deque<Outgoing> queue;
    std::map<std::uint64_t, Handler> awaitingReply;
    Deliveries scheduled;
};
} // namespace Brivane::Platform
