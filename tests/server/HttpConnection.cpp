/*
 * Serves one accepted socket. It registers the descriptor with the live set, wraps the socket in a
 * TLS or plain transport, and then Serve reads requests through a buffered stream over that
 * transport. Each request is logged, routed and written, and the writer's Ending decides whether
 * to read the next request or how the connection ends. Exceptions end only this connection, and
 * the transport is closed as that ending asks only after the descriptor has left the live set.
 */
#include "tests/server/HttpConnection.h"

#include "tests/server/PlainTransport.h"
#include "tests/server/RequestRouter.h"
#include "tests/server/TlsTransport.h"

#include <Poco/BufferedStreamBuf.h>
#include <Poco/Net/NetException.h>

#include <istream>
#include <limits>
#include <memory>

namespace Brivane::Testing
{
namespace
{
using Ending = ResponseWriter::Ending;

// The request side of a transport as a stream for Poco::Net::HTTPRequest::read.
class TransportReader : public Poco::BufferedStreamBuf
{
public:
    explicit TransportReader(Transport& transport) : Poco::BufferedStreamBuf(16384, std::ios::in), transport(transport)
    {
    }

protected:
    int readFromDevice(char* buffer, std::streamsize length) override
    {
        int received = transport.Receive(buffer, static_cast<int>(length));
        // Mapping 0 to -1 marks end of stream, which makes request.read throw instead of waiting.
        return received > 0 ? received : -1;
    }

private:
    Transport& transport;
};

RecordedRequest Recorded(const Poco::Net::HTTPRequest& request, int connection)
{
    // The headers are copied in arrival order, along with the server's connection number.
    RecordedRequest recorded{request.getMethod(), request.getURI(), {}, connection};
    for (const auto& field : request)
        recorded.headers.emplace_back(field.first, field.second);
    return recorded;
}

// A request body is never read, so the connection cannot carry another request after it.
bool HasBody(const Poco::Net::HTTPRequest& request)
{
    return request.getChunkedTransferEncoding() || (request.hasContentLength() && request.getContentLength64() > 0);
}
} // namespace

HttpConnection::HttpConnection(const Poco::Net::StreamSocket& socket, const Services& services)
    : Poco::Net::TCPServerConnection(socket), services(services)
{
}

void HttpConnection::run()
{
    // The number is taken before Add, so a connection refused during stopping still uses one.
    const int number = services.log.OpenConnection();
    const int descriptor = socket().impl()->sockfd();
    // When stopping has begun the socket closes unserved as this object goes away.
    if (!services.live.Add(descriptor))
        return;
    std::unique_ptr<Transport> transport;
    // Drop stays the ending when setup or Serve throws.
    Ending ending = Ending::Drop;
    try
    {
        if (services.tls)
            transport = std::make_unique<TlsTransport>(socket(), services.tls);
        else
            transport = std::make_unique<PlainTransport>(socket());
        ending = Serve(*transport, number);
    }
    catch (const std::exception&)
    {
        // The client went away or the server is stopping: the connection just ends.
    }
    // Removed before the transport closes the socket, so StopAll cannot shut down a reused
    // descriptor.
    services.live.Remove(descriptor);

    if (!transport)
        return; // the socket closes with this object
    if (ending == Ending::Close)
        transport->CloseCleanly();
    else if (ending == Ending::Reset)
        transport->Reset();
    else
        transport->Close();
}

ResponseWriter::Ending HttpConnection::Serve(Transport& transport, int number)
{
    if (!transport.Handshake())
        return Ending::Drop;
    TransportReader reader(transport);
    std::istream in(&reader);
    ResponseWriter writer(transport, services.live.Stopping());
    RequestRouter router(services.content);
    for (;;)
    {
        Poco::Net::HTTPRequest request;
        try
        {
            // A failed read inside the stream buffer shows up here as a message exception.
            request.read(in);
        }
        catch (const Poco::Net::NoMessageException&)
        {
            // NoMessageException derives from MessageException, so it has to be caught first.
            return Ending::Drop; // the client closed between two requests
        }
        catch (const Poco::Net::MessageException&)
        {
            return writer.Write(TextResponse(400, "bad request header\n"), false);
        }
        services.log.Record(Recorded(request, number));

        // Keep-alive only without a request body: an unread body would be parsed as the next
        // header.
        Ending ending = writer.Write(router.Route(request), request.getKeepAlive() && !HasBody(request));
        if (ending == Ending::KeepOpen)
            continue;
        if (ending == Ending::Stall)
        {
            // Reads and discards until the client closes or StopAll's shutdown ends the read, then
            // drops.
            in.ignore(std::numeric_limits<std::streamsize>::max());
            return Ending::Drop;
        }
        if (ending == Ending::Reset)
            transport.WaitUntilSent(services.live.Stopping());
        return ending;
    }
}
} // namespace Brivane::Testing
