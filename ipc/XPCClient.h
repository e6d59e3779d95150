#pragma once

#include "ipc/IMessageClient.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace Brivane::Platform
{
class LocalServiceConnection;
class ServiceObject;
} // namespace Brivane::Platform

namespace Brivane::IPC
{
/// The message client over a local-service connection to "com.Brivane." + the service name (privileged
/// services must run as root). Every message is a dictionary of the sender name ("source", a string cut at
/// its first NUL) and the text ("message", data byte for byte).
///
/// Connecting cannot fail by itself: a missing or refusing service shows up as ConnectionFailure of the
/// first reply. WaitForReply waits at most `timeoutMs` (0: without limit); at the limit it cancels the
/// connection, which ends the request, normally with ConnectionFailure, and leaves the caller's text
/// unchanged. Disconnecting waits for the connection's own end (its invalidation). Replies, connection events
/// and notifications arrive on the connection's thread; nothing of them runs once the client is destroyed. A
/// notification callback that throws is logged and the connection goes on; one that calls WaitForReply or opens a
/// new connection (Connect, EnsureConnected without a connection) gets Busy, as both wait for that thread.
/// One caller thread at a time; CancelConnection from any thread.
class XPCClient : public IMessageClient
{
public:
    XPCClient(const std::string& sourceName, const std::string& serviceName, NotificationCallback callback,
              std::uint32_t timeoutMs, bool privileged, bool connectNow);
    ~XPCClient() override;

    /// Without a connection (never connected, and `connectIfNeeded` false) the sends give ConnectionFailure.
    IPCErrorCode SendMessage(const std::string& message, bool connectIfNeeded) override;
    IPCErrorCode SendRequest(const std::string& message, bool connectIfNeeded) override;
    IPCErrorCode WaitForReply(std::string& reply) override;
    std::pair<IPCErrorCode, bool> EnsureConnected() override;
    IPCErrorCode Connect() override;
    void CancelConnection() override;

private:
    using ReplyPromise = std::promise<IPCErrorCode>;

    IPCErrorCode OpenConnection();
    // Busy while a request is outstanding; the connection result is dropped, as the sends go to the
    // current connection either way.
    IPCErrorCode PrepareSend(bool connectIfNeeded);
    void Disconnect();
    // Whether the caller is the current connection's own thread (a notification callback).
    bool OnConnectionThread();
    void OnReply(const Platform::ServiceObject& reply, ReplyPromise& promise);
    void OnConnectionEvent(Platform::LocalServiceConnection& eventConnection, const Platform::ServiceObject& event);
    // The connection is invalidated: clears `connected` and wakes Disconnect.
    void MarkEnded();

    // Replaced by the caller's thread under connectionMutex, so that CancelConnection may use it from another.
    std::unique_ptr<Platform::LocalServiceConnection> connection;
    std::mutex connectionMutex;
    std::atomic<bool> connected{false};
    // Notified under endMutex when an invalidation clears `connected`.
    std::mutex endMutex;
    std::condition_variable ended;
    std::future<IPCErrorCode> pendingReply;
    // Shared with the reply handler, which may still be inside set_value when the caller sees the result
    // and sends the next request.
    std::shared_ptr<ReplyPromise> replyPromise;
    // Written by the reply handler before it fulfils the promise; read after the result is ready.
    std::string replyText;
    const std::uint32_t timeoutMs;
    const bool privileged;
    const NotificationCallback notificationCallback;
};
} // namespace Brivane::IPC
