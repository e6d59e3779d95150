#pragma once

#include "ipc/IMessageClient.h"

#include <memory>
#include <string>

namespace Brivane::IPC
{
/// The transports of IPCClient.
enum IPCClientKind : int
{
    XPC = 0,
    Socket = 1,
};

/// The client that callers construct: owns one inner client of the chosen transport and forwards every
/// operation to it. Before a send with `connectIfNeeded` it connects when needed and returns a failed
/// connection at once, without sending. A kind other than XPC and Socket leaves it without a transport:
/// its operations then give ConnectionFailure (WaitForReply: NoPendingRequest). Threads as the inner
/// client's.
class IPCClient : public IMessageClient
{
public:
    IPCClient(const std::string& sourceName, const std::string& serviceName, int kind, NotificationCallback callback,
              int timeoutMs, bool privileged, bool connectNow);

    /// The XPC transport without a notification callback.
    IPCClient(const std::string& sourceName, const std::string& serviceName, int timeoutMs, bool privileged,
              bool connectNow);

    /// Renames the sender of later messages, the inner client's too.
    void SetSourceName(const std::string& name) override;

    IPCErrorCode SendMessage(const std::string& message, bool connectIfNeeded) override;
    IPCErrorCode SendRequest(const std::string& message, bool connectIfNeeded) override;
    IPCErrorCode WaitForReply(std::string& reply) override;
    std::pair<IPCErrorCode, bool> EnsureConnected() override;
    IPCErrorCode Connect() override;
    void CancelConnection() override;

private:
    // Success when the send may go ahead.
    IPCErrorCode PrepareSend(bool connectIfNeeded);

    std::unique_ptr<IMessageClient> client;
};
} // namespace Brivane::IPC
