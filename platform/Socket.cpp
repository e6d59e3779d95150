/*
 * Holds a duplicate of a socket's descriptor, replaced by each Hold and closed on Release or
 * destruction, so another thread can shut the socket's reading side.
 */
#include "platform/Socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Brivane::Platform
{
SocketHandle::~SocketHandle()
{
    Release();
}

bool SocketHandle::Hold(int descriptor)
{
    Release();
    // F_DUPFD_CLOEXEC takes the lowest free number and closes it on exec; a negative descriptor
    // holds none.
    held = descriptor < 0 ? -1 : ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    return held >= 0;
}

void SocketHandle::Release()
{
    if (held >= 0)
        ::close(held);
    held = -1;
}

void SocketHandle::Shutdown()
{
    if (held >= 0)
        ::shutdown(held, SHUT_RD);
}
} // namespace Brivane::Platform
