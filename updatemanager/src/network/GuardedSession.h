#pragma once

#include "updatemanager/src/network/ChunkedBody.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>

#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <utility>

namespace Brivane::UpdateManager
{
/// A client session (Base: the library's HTTP or HTTPS session) that looks the server's address up through a
/// lookup of its owner's before each new connection and makes each connection's socket known before it
/// connects, so that another thread can end the lookup, a connect or a TLS handshake as well as a transfer,
/// and that decodes chunked bodies strictly (ChunkedBodyBuffer), so that a cut or malformed one reads as
/// broken. The library would look the name up itself where nothing can end the wait: it is given the address
/// found instead, while the request's Host field and the TLS server name stay the server's name. Everything
/// else is the library's. Belongs to one thread; the lookup and the observer run on it.
template <typename Base>
class GuardedSession : public Base
{
public:
    /// Called with the descriptor of every new connection's socket before it connects; it may throw a
    /// Poco::Exception to refuse the connection.
    using SocketObserver = std::function<void(int descriptor)>;

    /// Gives the address of the server's name and port; may throw a Poco::Exception to refuse the connection.
    using AddressLookup = std::function<Poco::Net::SocketAddress(const std::string& host, Poco::UInt16 port)>;

    GuardedSession(const std::string& host, Poco::UInt16 port) : Base(host, port), serverName(host) {}
    GuardedSession(const std::string& host, Poco::UInt16 port, Poco::Net::Context::Ptr context)
        : Base(host, port, context), serverName(host), tlsContext(std::move(context))
    {
    }

    void ObserveSockets(SocketObserver observer) { socketObserver = std::move(observer); }
    void LookUpAddressesWith(AddressLookup lookup) { addressLookup = std::move(lookup); }

    std::ostream& sendRequest(Poco::Net::HTTPRequest& request) override
    {
        // The library opens a new connection in these cases, after a lookup of its own host.
        if (!this->connected() || !this->getKeepAlive() || this->mustReconnect())
        {
            this->close();
            if (!request.has(Poco::Net::HTTPRequest::HOST))
                request.setHost(serverName, this->getPort());
            Poco::Net::SocketAddress address = addressLookup ? addressLookup(serverName, this->getPort())
                                                             : Poco::Net::SocketAddress(serverName, this->getPort());
            this->setHost(address.host().toString());
        }
        return Base::sendRequest(request);
    }

    std::istream& receiveResponse(Poco::Net::HTTPResponse& response) override
    {
        std::istream& body = Base::receiveResponse(response);
        chunkedBody.reset();
        if (!response.getChunkedTransferEncoding())
            return body;
        // The library's own chunked stream has read nothing yet: the body is read here instead.
        chunkedBody = std::make_unique<ChunkedBodyStream>([this](char* buffer, int length)
                                                          { return this->read(buffer, length); });
        return *chunkedBody;
    }

protected:
    void connect(const Poco::Net::SocketAddress& address) override
    {
        Poco::Net::StreamSocket plain(address.family());
        if (socketObserver)
            socketObserver(plain.impl()->sockfd());
        if (tlsContext)
        {
            auto* secure = new Poco::Net::SecureStreamSocketImpl(
                static_cast<Poco::Net::StreamSocketImpl*>(plain.impl()), tlsContext);
            // The name the certificate must carry, and the one the server is asked for.
            secure->setPeerHostName(serverName);
            this->attachSocket(Poco::Net::StreamSocket(secure));
        }
        else
            this->attachSocket(plain);
        // The library connects the socket just made and performs the TLS handshake, each wait within the
        // connection time-out.
        Base::connect(address);
        if (tlsContext)
            RequireFinishedHandshake();
    }

private:
    // When a wait of the handshake outlasts the connection time-out, the library returns with the handshake
    // unfinished, and would finish it on the first write without checking the server's name: such a
    // handshake has timed out. A finished one answers at once; an unfinished one gets no more time.
    void RequireFinishedHandshake()
    {
        Poco::Net::SecureStreamSocket secure(this->socket());
        Poco::Timespan receiveTimeout = secure.getReceiveTimeout();
        Poco::Timespan sendTimeout = secure.getSendTimeout();
        const Poco::Timespan noMoreTime(0, 1000);
        secure.setReceiveTimeout(noMoreTime);
        secure.setSendTimeout(noMoreTime);
        int result = 0;
        try
        {
            result = secure.completeHandshake();
        }
        catch (const Poco::TimeoutException&)
        {
        }
        secure.setReceiveTimeout(receiveTimeout);
        secure.setSendTimeout(sendTimeout);
        if (result != 1)
            throw Poco::TimeoutException("TLS handshake timed out");
    }

    const std::string serverName;
    Poco::Net::Context::Ptr tlsContext; // TLS sessions only
    AddressLookup addressLookup;
    SocketObserver socketObserver;
    std::unique_ptr<ChunkedBodyStream> chunkedBody; // the body of the last chunked answer
};
} // namespace Brivane::UpdateManager
