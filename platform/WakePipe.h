#pragma once

namespace Brivane::Platform
{
/// A self-pipe that wakes a thread waiting in select() or poll(): one thread writes a byte, the waiting one
/// sees the read end ready and drains it. Both ends are non-blocking and closed on exec. When the system
/// gives no pipe, both ends are -1, Wake does nothing and Drain reads nothing. Wake and Drain may be called
/// from any thread; the ends stay valid for the object's life.
class WakePipe
{
public:
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    int ReadEnd() const { return readEnd; }

    /// Writes one byte (value 1); a full pipe already wakes the reader, so a refused byte is not lost.
    void Wake();

    /// Reads the pipe in 8-byte reads until a read gives fewer than 8 bytes.
    void Drain();

private:
    int readEnd = -1;
    int writeEnd = -1;
};
} // namespace Brivane::Platform
