#pragma once

#include "updatemanager/src/network/ChunkedBody.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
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
/// A client session (Base: the library's HTTP or HTTPS session) that makes each connection's socket known
/// before it connects, so that another thread can end a connect or a TLS handshake as well as a transfer,
/// and that decodes chunked bodies strictly (ChunkedBodyBuffer), so that a cut or malformed one reads as
/// broken. Everything else is the library's. Belongs to one thread; the observer runs on it.
template <typename Base>
class GuardedSession : public Base
{
public:
    /// Called with the descriptor of every new connection's socket before it connects; it may throw a
    /// Poco::Exception to refuse the connection.
    using SocketObserver = std::function<void(int descriptor)>;

    GuardedSession(const std::string& host, Poco::UInt16 port) : Base(host, port) {}
    GuardedSession(const std::string& host, Poco::UInt16 port, Poco::Net::Context::Ptr context)
        : Base(host, port, context), tlsContext(std::move(context))
    {
    }

    void ObserveSockets(SocketObserver observer) { socketObserver = std::move(observer); }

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
            this->attachSocket(Poco::Net::StreamSocket(new Poco::Net::SecureStreamSocketImpl(
                static_cast<Poco::Net::StreamSocketImpl*>(plain.impl()), tlsContext)));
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

    Poco::Net::Context::Ptr tlsContext; // TLS sessions only
    SocketObserver socketObserver;
    std::unique_ptr<ChunkedBodyStream> chunkedBody; // the body of the last chunked answer
};
} // namespace Brivane::UpdateManager
