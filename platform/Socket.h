#pragma once

namespace Brivane::Platform
{
/// A second descriptor of a socket, by which another thread may end its connection's waits at any moment:
/// while the owner connects, performs a handshake, reads, or closes its own descriptor. The second one keeps
/// its number and the socket until Release, so a shutdown never reaches another socket that took the number
/// over. Guard each object with one mutex; it is not safe for two threads by itself.
class SocketHandle
{
public:
    SocketHandle() = default;
    ~SocketHandle();
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;

    /// Holds a second descriptor of `descriptor`'s socket in place of the one held before; false, holding
    /// none, when the system refuses it.
    bool Hold(int descriptor);

    /// Closes the second descriptor (the owner's own stays open).
    void Release();

    /// Shuts the reading direction of the held socket: a connect, or a read waiting for the peer (a
    /// handshake's included), returns at once, while a later write of the owner's (a TLS close) does not
    /// fail with a broken pipe. Nothing when none is held.
    void Shutdown();

private:
    int held = -1;
};
} // namespace Brivane::Platform
