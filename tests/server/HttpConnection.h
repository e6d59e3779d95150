#pragma once

#include "tests/server/LiveConnections.h"
#include "tests/server/RequestLog.h"
#include "tests/server/ResponseWriter.h"
#include "tests/server/ServerContent.h"

#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

#include <openssl/ssl.h>

namespace Brivane::Testing
{
/// Serves one accepted connection on a thread of the server's pool: HTTP/1.1 requests one after the other
/// (keep-alive unless the client asks to close), each recorded once its header is read, answered as the router
/// decides and the writer breaks it, until the client closes, a fault ends the connection or the server stops.
/// Nothing escapes run(): a client that vanishes only ends its connection.
class HttpConnection : public Poco::Net::TCPServerConnection
{
public:
    /// What every connection of one server shares; owned by the server, which outlives its connections.
    struct Services
    {
        ServerContent& content;
        RequestLog& log;
        LiveConnections& live;
        SSL_CTX* tls; // null for plain HTTP
    };

    /// Makes the connections of one server for its TCPServer.
    class Factory : public Poco::Net::TCPServerConnectionFactory
    {
    public:
        explicit Factory(const Services& services) : services(services) {}

        Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override
        {
            return new HttpConnection(socket, services);
        }

    private:
        Services services;
    };

    HttpConnection(const Poco::Net::StreamSocket& socket, const Services& services);

    void run() override;

private:
    ResponseWriter::Ending Serve(Transport& transport, int number);

    Services services;
};
} // namespace Brivane::Testing
