#include "tests/server/Transport.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

namespace Brivane::Testing
{
void Transport::Send(const char* data, std::size_t length)
{
    while (length > 0)
    {
        const std::size_t sent = SendSome(data, static_cast<int>(std::min<std::size_t>(length, INT_MAX)));
        data += sent;
        length -= sent;
    }
}

void Transport::CloseCleanly()
{
    SendClosure();
    try
    {
        socket.shutdownSend();
    }
    catch (const std::exception&)
    {
        // The peer is gone: there is nobody to tell.
    }
    Close();
}

void Transport::Reset()
{
    try
    {
        socket.setLinger(true, 0);
    }
    catch (const std::exception&)
    {
        // The socket is already unusable: closing it is all that is left.
    }
    Close();
}

void Transport::Close()
{
    try
    {
        socket.close();
    }
    catch (const std::exception&)
    {
        // Nothing is left to do with a socket that cannot even be closed.
    }
}

void Transport::WaitUntilSent(const std::atomic<bool>& stopping)
{
    const int descriptor = socket.impl()->sockfd();
    int lastUnsent = -1;
    int idleMilliseconds = 0;
    while (!stopping && idleMilliseconds < 5000)
    {
        int unsent = 0;
        if (ioctl(descriptor, SIOCOUTQNSD, &unsent) != 0 || unsent == 0)
            return;
        idleMilliseconds = unsent == lastUnsent ? idleMilliseconds + 1 : 0;
        lastUnsent = unsent;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
} // namespace Brivane::Testing
