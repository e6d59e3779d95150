#pragma once

#include "tests/server/ServerSetup.h"
#include "tests/server/TestCertificates.h"
#include "tests/server/TestServer.h"
#include "tests/server/TrustedCertificates.h"
#include "tests/support/TempDir.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/StreamSocket.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Brivane::Testing
{

/// A POCO client session to a server on 127.0.0.1; over HTTPS it trusts only `caFile` (by default the trusted
/// authority). Keep-alive is on.
std::unique_ptr<Poco::Net::HTTPClientSession> OpenSession(std::uint16_t port, Scheme scheme);
std::unique_ptr<Poco::Net::HTTPClientSession> OpenSession(std::uint16_t port, Scheme scheme, const std::string& caFile);

struct Answer
{
    int status = 0;
    Poco::Net::NameValueCollection fields;
    std::string body;
};

/// GET `target` (sent as it is) with extra header fields, reading the whole body.
Answer Get(Poco::Net::HTTPClientSession& session, const std::string& target,
           const std::vector<std::pair<std::string, std::string>>& fields = {});

/// One request written by hand on a new connection (with "Connection: close"), and what comes back byte for
/// byte, so that tests see exactly where and how an answer ends.
class RawExchange
{
public:
    enum class End
    {
        Open,   // still open: the read stopped at its limit
        Closed, // the server ended the stream cleanly (TLS: with close_notify)
        Broken, // reset, or TLS ended without close_notify
    };

    RawExchange(const TestServer& server, Scheme scheme, const std::string& target, const std::string& range = "");

    /// Reads until the body holds `limit` bytes (any more are dropped) or the connection ends.
    void Read(std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

    int Status() const;
    /// A header field, "" when absent.
    std::string Field(const std::string& name) const;
    std::string Body() const;
    End Ended() const { return end; }

private:
    Poco::Net::StreamSocket socket;
    Poco::Net::HTTPResponse header; // read once the whole header has come
    std::string received;
    std::size_t bodyStart = std::string::npos;
    End end = End::Open;
};
void PrintTo(RawExchange::End end, std::ostream* out);

} // namespace Brivane::Testing
