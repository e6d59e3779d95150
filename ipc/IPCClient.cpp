/*
 * Picks one inner transport client at construction and forwards each operation to it, so callers
 * use one interface whatever the transport. Sends first go through PrepareSend, which connects
 * when asked and stops on a failed connection. The inner send is then told not to connect again.
 * Without an inner client, each method returns a fixed code or does nothing instead of touching
 * it.
 */
#include "ipc/IPCClient.h"

#include "ipc/SocketClient.h"
#include "ipc/XPCClient.h"

#include <cstdint>

namespace Brivane::IPC
{
IPCClient::IPCClient(const std::string& sourceName, const std::string& serviceName, int kind,
                     NotificationCallback callback, int timeoutMs, bool privileged, bool connectNow)
    : IMessageClient(sourceName, serviceName)
{
    // Any other kind leaves `client` null, which every method below checks before use.
    if (kind == XPC)
        client = std::make_unique<XPCClient>(sourceName, serviceName, std::move(callback),
                                             static_cast<std::uint32_t>(timeoutMs), privileged, connectNow);
    else if (kind == Socket)
        client = std::make_unique<SocketClient>(sourceName, serviceName, std::move(callback),
                                                static_cast<std::uint32_t>(timeoutMs), connectNow);
    // The result is dropped here; a failed connection shows again at the first send with
    // connectIfNeeded, which tries anew.
    if (connectNow)
        EnsureConnected();
}

IPCClient::IPCClient(const std::string& sourceName, const std::string& serviceName, int timeoutMs, bool privileged,
                     bool connectNow)
    : IPCClient(sourceName, serviceName, XPC, nullptr, timeoutMs, privileged, connectNow)
{
}

void IPCClient::SetSourceName(const std::string& name)
{
    // Both copies are updated so that this object's sourceName and the inner client's stay the
    // same.
    IMessageClient::SetSourceName(name);
    if (client)
        client->SetSourceName(name);
}

IPCErrorCode IPCClient::SendMessage(const std::string& message, bool connectIfNeeded)
{
    if (IPCErrorCode connection = PrepareSend(connectIfNeeded))
        return connection;
    // false because PrepareSend already connected when asked, so the inner client does not check
    // the connection a second time.
    return client->SendMessage(message, false);
}

IPCErrorCode IPCClient::SendRequest(const std::string& message, bool connectIfNeeded)
{
    if (IPCErrorCode connection = PrepareSend(connectIfNeeded))
        return connection;
    return client->SendRequest(message, false);
}

IPCErrorCode IPCClient::PrepareSend(bool connectIfNeeded)
{
    if (!client)
        return IPCErrorCode::Code::ConnectionFailure;
    // Only the error half of EnsureConnected matters here; whether a new connection was opened
    // does not.
    return connectIfNeeded ? EnsureConnected().first : IPCErrorCode::Success;
}

IPCErrorCode IPCClient::WaitForReply(std::string& reply)
{
    // With no transport no request can have been sent, hence NoPendingRequest rather than
    // ConnectionFailure.
    return client ? client->WaitForReply(reply) : IPCErrorCode::Code::NoPendingRequest;
}

std::pair<IPCErrorCode, bool> IPCClient::EnsureConnected()
{
    if (!client)
        return {IPCErrorCode::Code::ConnectionFailure, false};
    return client->EnsureConnected();
}

IPCErrorCode IPCClient::Connect()
{
    return client ? client->Connect() : IPCErrorCode::Code::ConnectionFailure;
}

void IPCClient::CancelConnection()
{
    if (client)
        client->CancelConnection();
}
} // namespace Brivane::IPC
