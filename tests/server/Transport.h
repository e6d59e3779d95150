#pragma once

#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <cstddef>

namespace Brivane::Testing
{
/// The byte stream of one accepted connection: plain TCP or TLS on top of it, with the ways to end it that the
/// faults need. Used by one connection thread; other threads may only shut the socket down (see LiveConnections),
/// which makes every blocked call here return.
class Transport
{
public:
    explicit Transport(const Poco::Net::StreamSocket& socket) : socket(socket) {}
    virtual ~Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    /// The TLS handshake; false when it fails. Plain connections have none.
    virtual bool Handshake() { return true; }

    /// Up to `length` bytes into `buffer`; 0 when the peer has closed or the connection failed.
    virtual int Receive(char* buffer, int length) = 0;

    /// All `length` bytes, or throws (std::exception) when the peer is gone.
    void Send(const char* data, std::size_t length);

    /// An orderly end: TLS close_notify, then the TCP end of stream, then the socket is closed.
    void CloseCleanly();

    /// Closes the socket with SO_LINGER 0: the peer sees a reset.
    void Reset();

    /// Closes the socket without more ado.
    void Close();

    /// Waits until the kernel has put every byte sent so far on the wire, so that a reset cannot discard them;
    /// gives up when `stopping` is set or the peer takes nothing for about 5 s.
    void WaitUntilSent(const std::atomic<bool>& stopping);

protected:
    /// Some of the bytes (at least one), or throws (std::exception) when the peer is gone.
    virtual std::size_t SendSome(const char* data, int length) = 0;

    /// What the protocol sends before the TCP end of stream (TLS: close_notify).
    virtual void SendClosure() {}

    Poco::Net::StreamSocket socket;
};
} // namespace Brivane::Testing
