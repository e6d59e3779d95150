/*
 * A pipe whose write end wakes a poll on its read end; when pipe2 fails, both ends stay -1 and
 * every call does nothing.
 */
#include "platform/WakePipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace Brivane::Platform
{
WakePipe::WakePipe()
{
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    readEnd = ends[0];
    writeEnd = ends[1];
}

WakePipe::~WakePipe()
{
    if (readEnd >= 0)
        ::close(readEnd);
    if (writeEnd >= 0)
        ::close(writeEnd);
}

void WakePipe::Wake()
{
    if (writeEnd < 0)
        return;
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(writeEnd, &byte, 1);
}

void WakePipe::Drain()
{
    if (readEnd < 0)
        return;
    char bytes[8];
    // A full 8-byte read may leave more behind; a short read, end of file or EAGAIN on the empty
    // pipe ends the loop.
    while (::read(readEnd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes))
    {
    }
}
} // namespace Brivane::Platform
