#pragma once

#include "platform/WakePipe.h"
#include "platform/standins/ServiceDictionary.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace Brivane::Platform
{
/// The serving side of a local service: listens at the service's socket (LocalServiceDirectory.h) and
/// answers the messages of every connected peer on a thread of its own.
///
/// The handler gets each message with whether the peer waits for a reply, and returns the reply dictionary
/// or nothing: a request answered with nothing stays unanswered (its peer's time-out decides), a reply to a
/// one-way message is dropped. A handler that throws answers nothing and is reported on standard error.
/// Handlers run one at a time on the listener's thread, so a slow one delays every peer. A peer that sends a
/// malformed or oversized packet, or does not take a reply within a second, is disconnected. The destructor tells every
/// peer that the service ends (termination-imminent), closes the connections, removes the socket file unless another
/// listener has replaced it, and returns once the thread has ended. Notify may be called from any thread.
class LocalServiceListener
{
public:
    using Handler =
        std::function<std::optional<ServiceDictionary>(const ServiceDictionary& message, bool expectsReply)>;

    /// Starts listening; throws std::runtime_error with the reason when the service cannot listen.
    LocalServiceListener(const std::string& serviceName, bool privileged, Handler handler);
    ~LocalServiceListener();
    LocalServiceListener(const LocalServiceListener&) = delete;
    LocalServiceListener& operator=(const LocalServiceListener&) = delete;

    /// Sends `message` to every peer connected when the thread takes it. The thread sends it before any reply to a
    /// request sent after Notify returns.
    void Notify(const ServiceDictionary& message);

    const std::string& SocketPath() const { return socketPath; }

private:
    void Run();
    void Accept();
    // Sends what Notify queued; true when the thread is to stop.
    bool SendNotifications();
    // False when the peer is to be dropped.
    bool Serve(int peer);
    void SendToAll(const std::string& packet);
    void RemoveSocketFile() const;

    // Constant after construction.
    const Handler handler;
    std::string socketPath;
    ino_t socketInode = 0;
    int listening = -1;
    WakePipe wake;

    // Touched by the thread only.
    std::vector<int> peers;

    std::mutex mutex;
    // Guarded by mutex.
    bool stopping = false;
    std::vector<std::string> notifications;

    std::thread thread;
};
} // namespace Brivane::Platform
