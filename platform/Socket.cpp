#include "platform/Socket.h"

#include <sys/socket.h>

namespace Brivane::Platform
{
void ShutdownSocket(int descriptor)
{
    if (descriptor >= 0)
        ::shutdown(descriptor, SHUT_RDWR);
}
} // namespace Brivane::Platform
