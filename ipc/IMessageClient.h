#pragma once

#include "ipc/IPCErrorCode.h"

#include <functional>
#include <string>
#include <utility>

namespace Brivane::IPC
{
/// Receives the text of a message that the service sent on its own.
using NotificationCallback = std::function<void(const std::string& text)>;

/// Calls `callback` with `text` on a transport's thread, where nothing may escape: an exception that it lets out
/// is logged with its whole text ("Notification callback of the <client> client failed: ...") and goes no further.
void DeliverNotification(const NotificationCallback& callback, const std::string& text, const char* client);

/// A client that carries text messages to a named local service and brings back its replies.
///
/// A request is SendRequest followed by WaitForReply. A client has at most one outstanding message:
/// sending while a request awaits its WaitForReply gives Busy and sends nothing. Every operation reports
/// its outcome as an IPCErrorCode and neither throws on a transport failure nor logs. One caller thread at
/// a time per client, except for CancelConnection; notifications arrive on a thread of the transport. A call
/// from that thread (a notification callback) that would wait for it gives Busy at once: the wait could never end.
class IMessageClient
{
public:
    IMessageClient(std::string sourceName, std::string serviceName)
        : sourceName(std::move(sourceName)), serviceName(std::move(serviceName))
    {
    }
    virtual ~IMessageClient() = default;
    IMessageClient(const IMessageClient&) = delete;
    IMessageClient& operator=(const IMessageClient&) = delete;

    /// The sender name carried in every later message.
    virtual void SetSourceName(const std::string& name);

    /// A one-way message.
    virtual IPCErrorCode SendMessage(const std::string& message, bool connectIfNeeded) = 0;

    /// A message that expects a reply; returns without waiting for it.
    virtual IPCErrorCode SendRequest(const std::string& message, bool connectIfNeeded) = 0;

    /// Waits for the outcome of the last SendRequest and stores the reply text in `reply`.
    virtual IPCErrorCode WaitForReply(std::string& reply) = 0;

    /// Connects only when not connected; the flag tells whether a new connection was opened.
    virtual std::pair<IPCErrorCode, bool> EnsureConnected() = 0;

    /// Drops any connection and connects anew.
    virtual IPCErrorCode Connect() = 0;

    /// Cancels the connection; any thread, also while the caller's thread waits in WaitForReply. The
    /// outstanding request, if any, ends with ConnectionFailure; the next send with `connectIfNeeded`
    /// connects anew.
    virtual void CancelConnection() = 0;

protected:
    std::string sourceName;
    std::string serviceName;
};
} // namespace Brivane::IPC
