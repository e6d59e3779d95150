/*
 * Binds the socket to port 0 on loopback without listening, so the system picks a free port; Port
 * reads it back and Url formats it.
 */
#include "tests/server/RefusingPort.h"

#include <Poco/Net/SocketAddress.h>

namespace Brivane::Testing
{
RefusingPort::RefusingPort()
{
    socket.impl()->bind(Poco::Net::SocketAddress("127.0.0.1", 0));
}

std::uint16_t RefusingPort::Port() const
{
    return socket.address().port();
}

std::string RefusingPort::Url(Scheme scheme) const
{
    return LoopbackUrl(scheme == Scheme::Https, Port());
}
} // namespace Brivane::Testing
