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
    return (scheme == Scheme::Https ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(Port());
}
} // namespace Brivane::Testing
