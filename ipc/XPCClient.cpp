/*
 * Implements the message client over a local-service connection. OpenConnection sets `connected`,
 * installs an event handler and resumes the connection. SendRequest arms a fresh promise whose
 * future WaitForReply waits on; OnReply, on the connection's thread, stores `replyText` before
 * fulfilling it. Disconnect cancels, waits out any pending reply, then blocks until MarkEnded,
 * called from the invalidation event, clears `connected`.
 */
#include "ipc/XPCClient.h"

#include "basictools/HeaderConstants.h"
#include "platform/standins/LocalServiceConnection.h"

#include <chrono>

namespace Brivane::IPC
{
namespace
{
using Platform::ServiceError;

// The source goes in as a C string, so it stops at its first NUL; the message keeps its full size,
// NULs included.
Platform::ServiceDictionary MakeMessage(const std::string& sourceName, const std::string& message)
{
    Platform::ServiceDictionary dictionary;
    dictionary.SetString(SourceKey, sourceName.c_str());
    dictionary.SetData(MessageKey, message.data(), message.size());
    return dictionary;
}
} // namespace

XPCClient::XPCClient(const std::string& sourceName, const std::string& serviceName, NotificationCallback callback,
                     std::uint32_t timeoutMs, bool privileged, bool connectNow)
    : IMessageClient(sourceName, serviceName), replyPromise(std::make_shared<ReplyPromise>()), timeoutMs(timeoutMs),
      privileged(privileged), notificationCallback(std::move(callback))
{
    if (connectNow)
        EnsureConnected();
}

XPCClient::~XPCClient()
{
    Disconnect();
}

std::pair<IPCErrorCode, bool> XPCClient::EnsureConnected()
{
    // `connected` stays true from OpenConnection until the invalidation event, so a cancelled but
    // not yet invalidated connection still counts and nothing is opened.
    if (connected)
        return {IPCErrorCode::Success, false};
    return {OpenConnection(), true};
}

IPCErrorCode XPCClient::Connect()
{
    return OpenConnection();
}

bool XPCClient::OnConnectionThread()
{
    std::lock_guard<std::mutex> lock(connectionMutex);
    return connection && connection->IsOwnThread();
}

IPCErrorCode XPCClient::OpenConnection()
{
    // Disconnect below waits for the invalidation event that this very thread must deliver, so
    // calling it from there would never return.
    if (OnConnectionThread())
        return IPCErrorCode::Code::Busy;
    Disconnect();
    replyPromise = std::make_shared<ReplyPromise>();
    pendingReply = {};
    // Set before the connection exists so that only its own invalidation event, through MarkEnded,
    // clears it again.
    connected = true;
    auto opened = std::make_unique<Platform::LocalServiceConnection>(XpcServicePrefix + serviceName, privileged);
    // The handler holds the connection object itself, not the `connection` member, so
    // TerminationImminent cancels the connection that raised it.
    Platform::LocalServiceConnection& eventConnection = *opened;
    opened->SetEventHandler([this, &eventConnection](const Platform::ServiceObject& event)
                            { OnConnectionEvent(eventConnection, event); });
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        connection = std::move(opened);
    }
    // Resumed only once stored under connectionMutex, so CancelConnection from another thread can
    // reach it.
    connection->Resume();
    return IPCErrorCode::Success;
}

void XPCClient::Disconnect()
{
    // Cancelling first ends an outstanding request, which fulfils its promise, so the wait below
    // returns.
    if (connection)
        connection->Cancel();
    if (pendingReply.valid())
    {
        pendingReply.wait();
        pendingReply = {};
    }
    {
        // A cancelled connection ends with its invalidation event.
        std::unique_lock<std::mutex> lock(endMutex);
        // When no connection was ever opened, `connected` is already false and this returns at
        // once.
        ended.wait(lock, [this] { return !connected; });
    }
    std::unique_ptr<Platform::LocalServiceConnection> released;
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        released = std::move(connection);
    }
}

void XPCClient::CancelConnection()
{
    std::lock_guard<std::mutex> lock(connectionMutex);
    if (connection)
        connection->Cancel();
}

IPCErrorCode XPCClient::PrepareSend(bool connectIfNeeded)
{
    // A request stays pending until WaitForReply takes its result with get, so one request at a
    // time.
    if (pendingReply.valid())
        return IPCErrorCode::Code::Busy;
    if (connectIfNeeded)
        EnsureConnected();
    return connection ? IPCErrorCode::Success : IPCErrorCode::Code::ConnectionFailure;
}

IPCErrorCode XPCClient::SendMessage(const std::string& message, bool connectIfNeeded)
{
    if (IPCErrorCode refused = PrepareSend(connectIfNeeded))
        return refused;
    connection->SendMessage(MakeMessage(sourceName, message));
    return IPCErrorCode::Success;
}

IPCErrorCode XPCClient::SendRequest(const std::string& message, bool connectIfNeeded)
{
    if (IPCErrorCode refused = PrepareSend(connectIfNeeded))
        return refused;
    // Each request gets its own promise, held by value in the handler, so a late handler of an
    // earlier request fulfils only its own.
    replyPromise = std::make_shared<ReplyPromise>();
    pendingReply = replyPromise->get_future();
    // Cleared so a reply without message data gives an empty text.
    replyText.clear();
    connection->SendMessageWithReply(MakeMessage(sourceName, message),
                                     [this, promise = replyPromise](const Platform::ServiceObject& reply)
                                     { OnReply(reply, *promise); });
    return IPCErrorCode::Success;
}

IPCErrorCode XPCClient::WaitForReply(std::string& reply)
{
    if (OnConnectionThread())
        return IPCErrorCode::Code::Busy;
    if (!pendingReply.valid())
        return IPCErrorCode::Code::NoPendingRequest;
    // With timeoutMs 0 nothing is awaited here and get blocks without limit; with 500, a reply not
    // ready 500 ms from now cancels the connection and get then waits for the handler's error.
    bool ready = timeoutMs == 0 ||
                 pendingReply.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) ==
                     std::future_status::ready;
    if (!ready)
        connection->Cancel();
    IPCErrorCode result = pendingReply.get();
    // Copied only when the reply came in time; after a timeout even a successful late reply leaves
    // the caller's text as it was.
    if (ready)
        reply = replyText;
    return result;
}

void XPCClient::OnReply(const Platform::ServiceObject& reply, ReplyPromise& promise)
{
    IPCErrorCode result = IPCErrorCode::Success;
    if (reply.IsError())
    {
        // A lost connection becomes ConnectionFailure; any other error becomes UnexpectedReply.
        bool lost = reply.GetError() == ServiceError::ConnectionInvalid ||
                    reply.GetError() == ServiceError::ConnectionInterrupted;
        result = lost ? IPCErrorCode::Code::ConnectionFailure : IPCErrorCode::Code::UnexpectedReply;
    }
    else if (const std::string* text = reply.GetDictionary().GetData(MessageKey))
        replyText = *text;
    // `replyText` is written before set_value, so the waiter reads it complete after get.
    promise.set_value(result);
}

void XPCClient::OnConnectionEvent(Platform::LocalServiceConnection& eventConnection,
                                  const Platform::ServiceObject& event)
{
    // Events that are not errors are notifications; one without message data is dropped.
    if (!event.IsError())
    {
        const std::string* text = event.GetDictionary().GetData(MessageKey);
        if (notificationCallback && text)
            DeliverNotification(notificationCallback, *text, "XPC");
        return;
    }
    switch (event.GetError())
    {
    // An interruption leaves the connection in place; its pending reply ends through OnReply.
    case ServiceError::ConnectionInterrupted:
        break;
    case ServiceError::TerminationImminent:
        eventConnection.Cancel();
        break;
    case ServiceError::ConnectionInvalid:
        // Only invalidation clears `connected`.
        MarkEnded();
        break;
    }
}
// Clearing under endMutex keeps Disconnect's check of the predicate and its wait from missing the
// notification.
void XPCClient::MarkEnded()
{
    {
        std::lock_guard<std::mutex> lock(endMutex);
        connected = false;
    }
    ended.notify_all();
}
} // namespace Brivane::IPC
