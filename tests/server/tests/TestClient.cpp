#include "tests/server/tests/TestClient.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/StreamCopier.h>

#include <sstream>

namespace Brivane::Testing
{
namespace
{
Poco::Net::Context::Ptr ClientContext(const std::string& caFile)
{
    // The key and certificate are empty, so the client presents no certificate of its own; the
    // server's certificate is checked against caFile.
    return new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", caFile,
                                  Poco::Net::Context::VERIFY_RELAXED);
}
} // namespace

std::unique_ptr<Poco::Net::HTTPClientSession> OpenSession(std::uint16_t port, Scheme scheme)
{
    // Plain HTTP needs no CA file, so an empty one is passed. For HTTPS, calling
    // TrustedCertificates also sets SSL_CERT_FILE the first time it runs.
    return OpenSession(port, scheme, scheme == Scheme::Https ? TrustedCertificates().caFile : "");
}

std::unique_ptr<Poco::Net::HTTPClientSession> OpenSession(std::uint16_t port, Scheme scheme, const std::string& caFile)
{
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (scheme == Scheme::Https)
        session = std::make_unique<Poco::Net::HTTPSClientSession>("127.0.0.1", port, ClientContext(caFile));
    else
        session = std::make_unique<Poco::Net::HTTPClientSession>("127.0.0.1", port);
    session->setKeepAlive(true);
    return session;
}

Answer Get(Poco::Net::HTTPClientSession& session, const std::string& target,
           const std::vector<std::pair<std::string, std::string>>& fields)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
    for (const auto& [name, value] : fields)
        request.set(name, value);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    // The response's header fields are copied into the answer before the body is read;
    // copyToString then reads until the session's body stream ends.
    Answer answer{response.getStatus(), response, ""};
    Poco::StreamCopier::copyToString(body, answer.body);
    return answer;
}

// The request is sent right away, but nothing is read until Read is called, so the test chooses
// how much of the answer to take.
RawExchange::RawExchange(const TestServer& server, Scheme scheme, const std::string& target, const std::string& range)
{
    const Poco::Net::SocketAddress address("127.0.0.1", server.Port());
    if (scheme == Scheme::Https)
        socket = Poco::Net::SecureStreamSocket(address, ClientContext(TrustedCertificates().caFile));
    else
        socket = Poco::Net::StreamSocket(address);
    // Connection: close has the server end the stream after a normal answer, which Read reports as
    // Closed; any other ending comes from a fault.
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!range.empty())
        request += "Range: " + range + "\r\n";
    request += "\r\n";
    socket.sendBytes(request.data(), static_cast<int>(request.size()));
}

void RawExchange::Read(std::uint64_t limit)
{
    char buffer[65536];
    // Keeps reading until the connection ends or, once the header is known, the body holds limit
    // bytes; before the header arrives any amount is read. For example, with limit 1000 and 4000
    // body bytes in the first read, the loop stops after that one read.
    while (end == End::Open && (bodyStart == std::string::npos || received.size() - bodyStart < limit))
    {
        int count = 0;
        try
        {
            // A reset surfaces here as an exception and marks the exchange Broken instead of
            // letting the exception escape the test.
            count = socket.receiveBytes(buffer, sizeof buffer);
        }
        catch (const Poco::Exception&)
        {
            end = End::Broken;
            break;
        }
        if (count <= 0)
        {
            end = End::Closed;
            break;
        }
        received.append(buffer, static_cast<std::size_t>(count));
        // The header is parsed once, from the bytes up to and including the blank line; whatever
        // followed it in the same read already counts as body.
        if (bodyStart == std::string::npos && received.find("\r\n\r\n") != std::string::npos)
        {
            bodyStart = received.find("\r\n\r\n") + 4;
            std::istringstream headerText(received.substr(0, bodyStart));
            header.read(headerText);
        }
    }
    // A single read can overshoot the limit by up to one 64 KiB buffer, so the excess is cut off
    // and Body holds exactly limit bytes.
    if (bodyStart != std::string::npos && received.size() - bodyStart > limit)
        received.resize(bodyStart + limit);
}

int RawExchange::Status() const
{
    return header.getStatus();
}

std::string RawExchange::Field(const std::string& name) const
{
    return header.get(name, "");
}

std::string RawExchange::Body() const
{
    // Until a complete header has arrived there is no body, so an answer cut short inside its
    // header gives an empty string.
    return bodyStart == std::string::npos ? "" : received.substr(bodyStart);
}

void PrintTo(RawExchange::End end, std::ostream* out)
{
    *out << (end == RawExchange::End::Open ? "Open" : end == RawExchange::End::Closed ? "Closed" : "Broken");
}

} // namespace Brivane::Testing
