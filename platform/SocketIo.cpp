/*
 * Wraps non-blocking socket calls into IoStatus results. Each send or receive is retried only
 * after a signal; EAGAIN maps to WouldBlock, any other error to Failed, and a zero result to
 * Closed. The record calls move whole SOCK_SEQPACKET records. The two wait functions poll a socket
 * beside a second descriptor, so a caller can sleep until data, room or a wake-up arrives.
 */
#include "platform/SocketIo.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Brivane::Platform
{
namespace
{
// Bounds each WaitForDescriptors call, which returns false once 50 ms pass with nothing ready.
constexpr int kWaitTimeoutMs = 50;

// With the two codes equal, IsWouldBlock needs to test only one; a system where they differ fails
// to compile.
static_assert(EAGAIN == EWOULDBLOCK, "one code says a non-blocking call would block");

bool IsWouldBlock(int error)
{
    return error == EAGAIN;
}

IoStatus FailureStatus()
{
    return IsWouldBlock(errno) ? IoStatus::WouldBlock : IoStatus::Failed;
}
} // namespace

IoStatus SendBytes(int descriptor, const char* data, std::size_t size, std::size_t& sent)
{
    sent = 0;
    ssize_t result;
    // EINTR means a signal came before any byte moved, so the same send is tried again;
    // MSG_NOSIGNAL turns a closed peer into an error (Failed) instead of SIGPIPE.
    do
        result = ::send(descriptor, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (result < 0 && errno == EINTR);
    if (result < 0)
        return FailureStatus();
    if (result == 0)
        return IoStatus::Closed;
    sent = static_cast<std::size_t>(result);
    return IoStatus::Done;
}

IoStatus ReceiveBytes(int descriptor, char* data, std::size_t size, std::size_t& received)
{
    received = 0;
    ssize_t result;
    do
        result = ::recv(descriptor, data, size, MSG_DONTWAIT);
    while (result < 0 && errno == EINTR);
    if (result < 0)
        return FailureStatus();
    if (result == 0)
        return IoStatus::Closed;
    received = static_cast<std::size_t>(result);
    return IoStatus::Done;
}

IoStatus PeekByte(int descriptor)
{
    char byte;
    ssize_t result;
    do
        result = ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    while (result < 0 && errno == EINTR);
    if (result < 0)
        return FailureStatus();
    return result == 0 ? IoStatus::Closed : IoStatus::Done;
}

IoStatus SendRecord(int descriptor, const std::string& record)
{
    ssize_t result;
    do
        result = ::send(descriptor, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL | MSG_EOR);
    while (result < 0 && errno == EINTR);
    if (result < 0)
        return FailureStatus();
    // A count short of the record's size counts as Failed.
    return static_cast<std::size_t>(result) == record.size() ? IoStatus::Done : IoStatus::Failed;
}

IoStatus ReceiveRecord(int descriptor, std::size_t maxSize, std::string& record)
{
    // MSG_TRUNC makes recv return the record's full length even when the buffer was shorter; with
    // maxSize 4, a 6-byte record gives 6, which is above the limit, so it is consumed and reported
    // as Closed.
    record.resize(maxSize + 1);
    ssize_t result;
    do
        result = ::recv(descriptor, record.data(), record.size(), MSG_DONTWAIT | MSG_TRUNC);
    while (result < 0 && errno == EINTR);
    if (result < 0)
        return FailureStatus();
    // A zero-length record cannot be told from the end of the stream; neither side sends one.
    if (result == 0 || static_cast<std::size_t>(result) > maxSize)
        return IoStatus::Closed;
    record.resize(static_cast<std::size_t>(result));
    return IoStatus::Done;
}

bool WaitForDescriptors(WaitDirection direction, int first, int second)
{
    if (first < 0 && second < 0)
        return false;
    const short events = direction == WaitDirection::Read ? POLLIN : POLLOUT;
    // A descriptor of -1 is left out by the system; any number is fine, however many the process holds.
    pollfd descriptors[2] = {{first, events, 0}, {second, events, 0}};
    int result = ::poll(descriptors, 2, kWaitTimeoutMs);
    // A signal returns true as if ready; the caller's next non-blocking call then gets WouldBlock
    // when nothing was.
    if (result < 0)
        return errno == EINTR;
    // A hang-up or an error counts as ready: the caller's next non-blocking call reports it.
    const short ready = static_cast<short>(events | POLLHUP | POLLERR);
    return result > 0 && ((descriptors[0].revents & ready) != 0 || (descriptors[1].revents & ready) != 0);
}

bool WaitForSocketOrWake(int descriptor, bool alsoWritable, int wakeDescriptor, Readiness& readiness, int timeoutMs)
{
    pollfd descriptors[2] = {{descriptor, static_cast<short>(POLLIN | (alsoWritable ? POLLOUT : 0)), 0},
                             {wakeDescriptor, POLLIN, 0}};
    readiness = Readiness();
    // Readiness was cleared first, so a signal returns true with no flag set.
    if (::poll(descriptors, 2, timeoutMs) < 0)
        return errno == EINTR;
    readiness.readable = descriptors[0].revents & POLLIN;
    readiness.writable = descriptors[0].revents & POLLOUT;
    // POLLNVAL is reported with hang-ups, so a descriptor that is not open does not look merely
    // idle.
    readiness.hangUp = descriptors[0].revents & (POLLHUP | POLLERR | POLLNVAL);
    readiness.woken = descriptors[1].revents & POLLIN;
    return true;
}

void CloseDescriptor(int descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
}
} // namespace Brivane::Platform
