#include "tests/server/PlainTransport.h"

#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

namespace Brivane::Testing
{
int PlainTransport::Receive(char* buffer, int length)
{
    try
    {
        return std::max(socket.receiveBytes(buffer, length), 0);
    }
    catch (const std::exception&)
    {
        return 0;
    }
}

std::size_t PlainTransport::SendSome(const char* data, int length)
{
    // MSG_NOSIGNAL: a client that went away is an exception here, not a SIGPIPE.
    const int sent = socket.sendBytes(data, length, MSG_NOSIGNAL);
    if (sent <= 0)
        throw std::runtime_error("the client takes no more data");
    return static_cast<std::size_t>(sent);
}
} // namespace Brivane::Testing
