#pragma once

#include "tests/server/ServerSetup.h"

#include <Poco/Net/StreamSocket.h>

#include <cstdint>
#include <string>

namespace Brivane::Testing
{
/// A loopback port that refuses connections for as long as the object lives: bound, never listening, so no other
/// test can take it over meanwhile (as it could the port of a server that was just stopped).
class RefusingPort
{
public:
    RefusingPort();

    std::uint16_t Port() const;
    /// "http://127.0.0.1:" or "https://127.0.0.1:" and the port.
    std::string Url(Scheme scheme) const;

private:
    Poco::Net::StreamSocket socket;
};
} // namespace Brivane::Testing
