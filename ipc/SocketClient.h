#pragma once

#include "ipc/IMessageClient.h"
#include "platform/SocketIo.h"
#include "platform/WakePipe.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Brivane::IPC
{
/// The message client over a local stream socket at "/tmp/Brivane." + the service name (SocketFrame.h).
///
/// A receive thread named "SocketClient" does all socket I/O: it writes each queued message, awaits the
/// reply of a request for at most `timeoutMs` (none within it: Success with an empty reply), and hands
/// notifications to the callback, which runs on that thread without the client's locks held (so it may call
/// the client: SendMessage and WaitForReply, which would wait for that very thread, give Busy there), before
/// the result of the request during which they came; a callback that throws is logged and the thread goes on.
/// SendMessage returns once the frame is written; SendRequest only queues; WaitForReply waits for the receive thread,
/// whose every wait is bounded. Between messages the thread waits on its socket and its wake pipe, 50 ms at a time.
/// Before connecting, the socket path must be a socket of root or of the effective user (a link is refused). A frame
/// that breaks the header rules is MalformedFrame and consumed; one longer than 1 MiB is MalformedFrame and closes the
/// connection. After a ConnectionFailure or Timeout the socket is closed until EnsureConnected or Connect opens a new
/// one; a message queued while there is no socket ends with ConnectionFailure. Destruction with a message still queued
/// ends it with Busy. One caller thread at a time; CancelConnection from any thread.
class SocketClient : public IMessageClient
{
public:
    SocketClient(const std::string& sourceName, const std::string& serviceName, NotificationCallback callback,
                 std::uint32_t timeoutMs, bool connectNow);
    ~SocketClient() override;

    IPCErrorCode SendMessage(const std::string& message, bool connectIfNeeded) override;
    IPCErrorCode SendRequest(const std::string& message, bool connectIfNeeded) override;
    IPCErrorCode WaitForReply(std::string& reply) override;
    std::pair<IPCErrorCode, bool> EnsureConnected() override;
    IPCErrorCode Connect() override;
    void CancelConnection() override;

private:
    using ResultPromise = std::promise<IPCErrorCode>;
    using Clock = std::chrono::steady_clock;
    // Notification texts of one pass, handed to the callback once the locks are released.
    using Notifications = std::vector<std::string>;

    // Busy while a message is outstanding; a failed connection is returned, nothing queued.
    IPCErrorCode PrepareSend(bool connectIfNeeded);
    // Whether the caller is the receive thread, which can never end a wait of its own.
    bool OnReceiveThread() const;
    void QueueMessage(const std::string& source, const std::string& message, bool request);
    // The steps below that touch the socket run on the receive thread, or with stateMutex held.
    IPCErrorCode OpenConnection();
    void CloseSocket();
    // With stateMutex held: closes the socket when a cancel was asked for; whether one was.
    bool TakeCancel();
    void ReceiveLoop();
    // Waits until the socket has something to read or the thread is woken, at most 50 ms.
    void WaitIdle();
    IPCErrorCode Exchange(Notifications& notifications);
    void DrainNotifications(Notifications& notifications);
    void Deliver(const Notifications& notifications) const;
    IPCErrorCode WriteFrame(const std::string& source, const std::string& message, bool expectsReply);
    IPCErrorCode ReadFrame(std::string& body, bool& isNotification, std::size_t& length);
    // Reads `size` bytes; with `mayFindNothing`, nothing waiting at all gives Success with `nothing` set.
    IPCErrorCode ReadBytes(char* buffer, std::size_t size, Clock::time_point start, bool mayFindNothing, bool& nothing);
    // Waits until the socket is ready; more than timeoutMs after `start` closes it and gives Timeout, a
    // cancel (seen within 50 ms) gives ConnectionFailure.
    IPCErrorCode AwaitSocket(Platform::WaitDirection direction, Clock::time_point start);
    // Takes the queued message's promise; the queued fields stay readable until the result is set.
    std::shared_ptr<ResultPromise> TakeQueued();

    // Constant after construction.
    const std::uint32_t timeoutMs;
    const NotificationCallback notificationCallback;
    Platform::WakePipe wake;

    // Written under stateMutex and socketMutex together (CloseSocket) or under stateMutex alone while
    // -1 (OpenConnection); read under either.
    std::atomic<int> socketFd{-1};

    // The queued message: written by the caller before sendPending is set, read by the receive thread
    // after it saw it set.
    std::string outSource;
    std::string outMessage;
    bool expectReply = false;
    std::atomic<bool> sendPending{false};
    // Shared with the receive thread, which may still be inside set_value when the caller sees the result.
    std::shared_ptr<ResultPromise> resultPromise;
    std::future<IPCErrorCode> pendingResult;

    // Written by the receive thread before it sets the result; read by the caller after.
    std::string replyText;

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> cancelRequested{false};
    // Held by Connect, EnsureConnected and each pass of the receive loop; before socketMutex.
    std::mutex stateMutex;
    // Held around closing the socket and around the receive loop's idle wait.
    std::mutex socketMutex;
    std::thread receiveThread;
};
} // namespace Brivane::IPC
