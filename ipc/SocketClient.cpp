/*
 * Implements a socket message client in which callers only queue work and one receive thread does
 * every read and write. A caller fills the out fields, sets sendPending and wakes the thread. Each
 * pass of ReceiveLoop, under stateMutex, applies a pending cancel, takes the queued message,
 * exchanges it over the socket and drains notifications. Then, with no lock held, it hands the
 * notifications to the callback and only afterwards fulfils the caller's promise. Between passes
 * the thread waits on the socket and wake pipe under socketMutex, which CloseSocket also takes
 * after waking it. CancelConnection only sets a flag that TakeCancel acts on at the next locked
 * point.
 */
#include "ipc/SocketClient.h"

#include "basictools/HeaderConstants.h"
#include "basictools/ThreadTools.h"
#include "ipc/SocketFrame.h"
#include "platform/LocalStreamSocket.h"
#include "platform/SocketIo.h"

namespace Brivane::IPC
{
namespace
{
using Platform::IoStatus;
using Platform::WaitDirection;

constexpr char kThreadName[] = "SocketClient";
// The wait between passes when the system gave no wake pipe and there is no socket to wait on.
constexpr std::chrono::milliseconds kWaitPeriod(50);
// Upper bound of each ReceiveBytes call: a 3000-byte payload is read in pieces of 1024, 1024 and
// 952.
constexpr std::size_t kReadPiece = 1024;
// Frames drained per pass, so that a peer that never stops sending cannot hold the state lock for ever.
constexpr int kMaxDrainedFrames = 64;
} // namespace

SocketClient::SocketClient(const std::string& sourceName, const std::string& serviceName, NotificationCallback callback,
                           std::uint32_t timeoutMs, bool connectNow)
    : IMessageClient(sourceName, serviceName), timeoutMs(timeoutMs), notificationCallback(std::move(callback))
{
    // Started before any connect so that EnsureConnected below and every later send have a thread
    // to serve them.
    receiveThread = std::thread(&SocketClient::ReceiveLoop, this);
    if (connectNow)
        EnsureConnected();
}

SocketClient::~SocketClient()
{
    // The flag and the wake end the idle wait. Waiting on pendingResult lets a message in flight
    // end with its real result, or with Busy from the loop's exit path if it was never taken,
    // before the thread is joined and the socket closed.
    stopRequested = true;
    wake.Wake();
    if (pendingResult.valid())
        pendingResult.wait();
    receiveThread.join();
    CloseSocket();
}

IPCErrorCode SocketClient::Connect()
{
    // Unlike EnsureConnected this ignores a live socket; OpenConnection closes whatever is open
    // and clears any cancel.
    std::lock_guard<std::mutex> lock(stateMutex);
    return OpenConnection();
}

std::pair<IPCErrorCode, bool> SocketClient::EnsureConnected()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // A cancel asked for earlier closes the socket first, so the check below sees -1 and a new
    // connection opens.
    TakeCancel();
    if (socketFd != -1)
    {
        // A one-byte peek tells a usable socket (data, or nothing yet) from any other status,
        // which reconnects.
        IoStatus status = Platform::PeekByte(socketFd);
        if (status == IoStatus::Done || status == IoStatus::WouldBlock)
            return {IPCErrorCode::Success, false};
    }
    return {OpenConnection(), true};
}

IPCErrorCode SocketClient::OpenConnection()
{
    // Clearing the flag after the close keeps a cancel asked for before this connect from closing
    // the new socket.
    CloseSocket();
    cancelRequested = false;
    int descriptor = Platform::OpenLocalStreamSocket();
    if (descriptor < 0)
        return IPCErrorCode::Code::ConnectionFailure;
    // Cut to the platform's limit on local socket paths, so a long service name connects to the
    // shortened path.
    std::string path = (SocketPathPrefix + serviceName).substr(0, Platform::kMaxLocalSocketPathChars);
    // Either failure releases the new descriptor before returning, so socketFd stays -1.
    if (!Platform::IsTrustedLocalSocket(path) || !Platform::ConnectLocalStreamSocket(descriptor, path))
    {
        Platform::CloseDescriptor(descriptor);
        return IPCErrorCode::Code::ConnectionFailure;
    }
    socketFd = descriptor;
    // The receive thread's idle wait starts watching the new socket.
    wake.Wake();
    return IPCErrorCode::Success;
}

void SocketClient::CloseSocket()
{
    if (socketFd == -1)
        return;
    // Ends the receive thread's idle wait, which holds socketMutex; it then waits for stateMutex, which
    // every caller of this holds, or is the caller.
    wake.Wake();
    std::lock_guard<std::mutex> lock(socketMutex);
    Platform::CloseDescriptor(socketFd);
    // Reset under both locks, so the idle wait, which reads it under socketMutex, never waits on a
    // closed descriptor.
    socketFd = -1;
}

void SocketClient::CancelConnection()
{
    // The socket is closed later by whoever next calls TakeCancel under stateMutex: the receive
    // loop, AwaitSocket, Exchange or EnsureConnected.
    cancelRequested = true;
    wake.Wake();
}

bool SocketClient::TakeCancel()
{
    // exchange consumes the flag, so one cancel closes at most one socket.
    if (!cancelRequested.exchange(false))
        return false;
    CloseSocket();
    return true;
}

IPCErrorCode SocketClient::PrepareSend(bool connectIfNeeded)
{
    // A valid future means an earlier send's result has not yet been taken by SendMessage or
    // WaitForReply.
    if (pendingResult.valid())
        return IPCErrorCode::Code::Busy;
    return connectIfNeeded ? EnsureConnected().first : IPCErrorCode::Success;
}

void SocketClient::QueueMessage(const std::string& source, const std::string& message, bool request)
{
    // A fresh promise per message; the receive thread holds its own shared_ptr, so replacing this
    // one does not destroy a promise it is still setting.
    resultPromise = std::make_shared<ResultPromise>();
    pendingResult = resultPromise->get_future();
    outSource = source;
    outMessage = message;
    expectReply = request;
    // Set after the fields, so the receive thread that sees it true reads them complete.
    sendPending = true;
    wake.Wake();
}

bool SocketClient::OnReceiveThread() const
{
    return std::this_thread::get_id() == receiveThread.get_id();
}

IPCErrorCode SocketClient::SendMessage(const std::string& message, bool connectIfNeeded)
{
    // The receive thread would wait on a result only it can set, so the call is refused before
    // anything is queued.
    if (OnReceiveThread())
        return IPCErrorCode::Code::Busy;
    if (IPCErrorCode refused = PrepareSend(connectIfNeeded))
        return refused;
    QueueMessage(sourceName, message, false);
    // Blocks until the frame is written or fails; get() also invalidates the future, so the next
    // send is not Busy.
    return pendingResult.get();
}

IPCErrorCode SocketClient::SendRequest(const std::string& message, bool connectIfNeeded)
{
    if (IPCErrorCode refused = PrepareSend(connectIfNeeded))
        return refused;
    QueueMessage(sourceName, message, true);
    return IPCErrorCode::Success;
}

IPCErrorCode SocketClient::WaitForReply(std::string& reply)
{
    if (OnReceiveThread())
        return IPCErrorCode::Code::Busy;
    if (!pendingResult.valid())
        return IPCErrorCode::Code::NoPendingRequest;
    // replyText is read only after get(), which orders this read after the receive thread's write.
    IPCErrorCode result = pendingResult.get();
    reply = replyText;
    return result;
}

std::shared_ptr<SocketClient::ResultPromise> SocketClient::TakeQueued()
{
    // Clears the flag while taking the promise, so each queued message is served exactly once.
    return sendPending.exchange(false) ? resultPromise : nullptr;
}

void SocketClient::ReceiveLoop()
{
    SetCurrentThreadName(kThreadName, sizeof kThreadName - 1);
    while (!stopRequested)
    {
        Notifications notifications;
        std::shared_ptr<ResultPromise> queued;
        // Stays ConnectionFailure when there is no socket, so a message queued while disconnected
        // fails on this pass.
        IPCErrorCode result = IPCErrorCode::Code::ConnectionFailure;
        bool pending;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            TakeCancel();
            queued = TakeQueued();
            if (socketFd != -1)
            {
                if (queued)
                    result = Exchange(notifications);
                // Runs on every pass with a socket, also right after a request, so notifications
                // are picked up between messages.
                DrainNotifications(notifications);
            }
            // Read under the lock: a message queued during this pass skips the idle wait and is
            // served at once.
            pending = sendPending;
        }
        // Before set_value, so the caller woken by the result sees no notification of its request
        // arrive later.
        Deliver(notifications);
        if (queued)
            queued->set_value(result);
        if (!pending && !stopRequested)
            WaitIdle();
    }
    // A message queued after the last pass ends with Busy, so the destructor's wait on it returns.
    if (std::shared_ptr<ResultPromise> queued = TakeQueued())
        queued->set_value(IPCErrorCode::Code::Busy);
}

void SocketClient::WaitIdle()
{
    std::lock_guard<std::mutex> lock(socketMutex);
    // With neither a socket nor a wake pipe there is nothing to wait on, so a fixed sleep paces
    // the loop.
    if (socketFd == -1 && wake.ReadEnd() < 0)
    {
        std::this_thread::sleep_for(kWaitPeriod);
        return;
    }
    // Draining the pipe after the wait keeps an old wake from cutting the next wait short.
    Platform::WaitForDescriptors(WaitDirection::Read, socketFd, wake.ReadEnd());
    wake.Drain();
}

void SocketClient::Deliver(const Notifications& notifications) const
{
    if (!notificationCallback)
        return;
    for (const std::string& text : notifications)
        DeliverNotification(notificationCallback, text, "socket");
}

IPCErrorCode SocketClient::Exchange(Notifications& notifications)
{
    // A one-way message is done once written; no reply is read.
    if (!expectReply)
        return WriteFrame(outSource, outMessage, false);
    // Cleared first, so a request that fails or times out leaves an empty reply.
    replyText.clear();
    IPCErrorCode result = WriteFrame(outSource, outMessage, true);
    if (result)
        return result;
    // The reply time-out counts from after the write; each ReadFrame also times itself from its
    // own start.
    Clock::time_point start = Clock::now();
    while (true)
    {
        if (TakeCancel())
            return IPCErrorCode::Code::ConnectionFailure;
        std::string body;
        bool isNotification = false;
        std::size_t length = 0;
        if (IPCErrorCode failure = ReadFrame(body, isNotification, length))
            return failure;
        // Length 0 means nothing waiting or a zero-length frame; either way the loop waits for the
        // socket before reading again.
        if (length == 0)
            Platform::WaitForDescriptors(WaitDirection::Read, socketFd, -1);
        else if (!isNotification)
        {
            replyText = body;
            return IPCErrorCode::Success;
        }
        else
            notifications.push_back(body);
        // Past timeoutMs with no reply ends with Success and an empty reply: with timeoutMs 1000,
        // a loop that only sees notifications stops at the first check at or after 1000 ms.
        if (Clock::now() - start >= std::chrono::milliseconds(timeoutMs))
            return IPCErrorCode::Success;
    }
}

void SocketClient::DrainNotifications(Notifications& notifications)
{
    // Stops after 64 frames, on a read error, when nothing is left or once the socket is closed;
    // non-notification frames read here are dropped.
    for (int frame = 0; frame < kMaxDrainedFrames && socketFd != -1; ++frame)
    {
        std::string body;
        bool isNotification = false;
        std::size_t length = 0;
        if (ReadFrame(body, isNotification, length) || length == 0)
            return;
        if (isNotification)
            notifications.push_back(body);
    }
}

IPCErrorCode SocketClient::WriteFrame(const std::string& source, const std::string& message, bool expectsReply)
{
    // The write's time-out is measured from here, per frame.
    std::string frame = BuildSocketFrame(source, message, expectsReply);
    Clock::time_point start = Clock::now();
    std::size_t offset = 0;
    while (offset < frame.size())
    {
        std::size_t sent = 0;
        IoStatus status = Platform::SendBytes(socketFd, frame.data() + offset, frame.size() - offset, sent);
        // sent counts on WouldBlock too, so a partial write resumes at the right offset.
        offset += sent;
        if (status == IoStatus::Done)
            continue;
        if (status != IoStatus::WouldBlock)
        {
            // Any status other than Done or WouldBlock is taken as a dead connection.
            CloseSocket();
            return IPCErrorCode::Code::ConnectionFailure;
        }
        if (IPCErrorCode late = AwaitSocket(WaitDirection::Write, start))
            return late;
    }
    return IPCErrorCode::Success;
}

IPCErrorCode SocketClient::ReadFrame(std::string& body, bool& isNotification, std::size_t& length)
{
    length = 0;
    Clock::time_point start = Clock::now();
    unsigned char header[4];
    bool nothing = false;
    // Only the header may find nothing; once one of its bytes arrived, ReadBytes waits for the
    // rest.
    if (IPCErrorCode failure = ReadBytes(reinterpret_cast<char*>(header), sizeof header, start, true, nothing))
        return failure;
    if (nothing)
        return IPCErrorCode::Success;
    // Little-endian: header bytes 05 00 00 00 give 5, bytes 00 01 00 00 give 256.
    std::uint32_t payloadLength = std::uint32_t{header[0]} | std::uint32_t{header[1]} << 8 |
                                  std::uint32_t{header[2]} << 16 | std::uint32_t{header[3]} << 24;
    length = payloadLength;
    if (payloadLength == 0)
        return IPCErrorCode::Success;
    // Checked before the payload is allocated; the socket is closed because the unread payload
    // would leave the stream mid-frame.
    if (payloadLength > kMaxFramePayloadBytes)
    {
        CloseSocket();
        return IPCErrorCode::Code::MalformedFrame;
    }
    std::string payload(payloadLength, '\0');
    if (IPCErrorCode failure = ReadBytes(payload.data(), payload.size(), start, false, nothing))
        return failure;
    // A malformed payload has been read whole, so the stream stays in step and only this frame is
    // lost.
    isNotification = false;
    return ParseFramePayload(payload, isNotification, body);
}

IPCErrorCode SocketClient::ReadBytes(char* buffer, std::size_t size, Clock::time_point start, bool mayFindNothing,
                                     bool& nothing)
{
    std::size_t offset = 0;
    while (offset < size)
    {
        std::size_t received = 0;
        IoStatus status =
            Platform::ReceiveBytes(socketFd, buffer + offset, std::min(kReadPiece, size - offset), received);
        offset += received;
        if (status == IoStatus::Done)
            continue;
        if (status != IoStatus::WouldBlock)
        {
            CloseSocket();
            return IPCErrorCode::Code::ConnectionFailure;
        }
        // Nothing at all on the first try is Success for the header; a partial read goes on to
        // wait.
        if (mayFindNothing && offset == 0)
        {
            nothing = true;
            return IPCErrorCode::Success;
        }
        if (IPCErrorCode late = AwaitSocket(WaitDirection::Read, start))
            return late;
    }
    return IPCErrorCode::Success;
}

IPCErrorCode SocketClient::AwaitSocket(Platform::WaitDirection direction, Clock::time_point start)
{
    // Checked before every wait, not only after one that found nothing: a peer that sends a byte within each
    // wait would otherwise hold the frame open past its time-out and past a cancel.
    do
    {
        if (TakeCancel())
            return IPCErrorCode::Code::ConnectionFailure;
        // Measured from the frame's start, not from this wait, so several short waits cannot
        // extend the time-out.
        if (Clock::now() - start > std::chrono::milliseconds(timeoutMs))
        {
            CloseSocket();
            return IPCErrorCode::Code::Timeout;
        }
    } while (!Platform::WaitForDescriptors(direction, socketFd, -1));
    return IPCErrorCode::Success;
}
} // namespace Brivane::IPC
