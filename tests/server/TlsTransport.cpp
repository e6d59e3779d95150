/*
 * Implements Transport over an OpenSSL session bound to the accepted socket's descriptor. The
 * constructor makes the session, Handshake accepts the client, Receive and SendSome read and write
 * through it, and SendClosure sends close_notify before the base class ends TCP. OpenSSL's
 * per-thread error queue is cleared after each failure, so the next connection on the same pool
 * thread starts with it empty.
 */
#include "tests/server/TlsTransport.h"

#include <openssl/err.h>

#include <stdexcept>

namespace Brivane::Testing
{
TlsTransport::TlsTransport(const Poco::Net::StreamSocket& socket, SSL_CTX* context)
    : Transport(socket), ssl(SSL_new(context))
{
    // SSL_free accepts null, so one cleanup path covers both a failed SSL_new and a failed
    // SSL_set_fd.
    if (!ssl || SSL_set_fd(ssl, this->socket.impl()->sockfd()) != 1)
    {
        SSL_free(ssl);
        ERR_clear_error();
        throw std::runtime_error("cannot set up TLS on a connection");
    }
}

TlsTransport::~TlsTransport()
{
    SSL_free(ssl);
}

bool TlsTransport::Handshake()
{
    bool done = SSL_accept(ssl) == 1;
    // OpenSSL's error queue belongs to the thread, which the pool reuses for other connections.
    ERR_clear_error();
    return done;
}

int TlsTransport::Receive(char* buffer, int length)
{
    // A close_notify, a reset and any TLS error all come back as 0, as the Transport contract
    // asks.
    int received = SSL_read(ssl, buffer, length);
    if (received > 0)
        return received;
    ERR_clear_error();
    return 0;
}

std::size_t TlsTransport::SendSome(const char* data, int length)
{
    const int sent = SSL_write(ssl, data, length);
    if (sent <= 0)
    {
        ERR_clear_error();
        throw std::runtime_error("the client takes no more data");
    }
    return static_cast<std::size_t>(sent);
}

void TlsTransport::SendClosure()
{
    // The client's own close_notify is not waited for.
    SSL_shutdown(ssl);
    ERR_clear_error();
}
} // namespace Brivane::Testing
