#pragma once

#include "tests/server/Transport.h"

#include <openssl/ssl.h>

namespace Brivane::Testing
{
/// TLS, server side, straight on OpenSSL so that each fault controls what reaches the wire (a reset sends no
/// close_notify, a clean close does). `context` is borrowed and must outlive the transport.
class TlsTransport : public Transport
{
public:
    TlsTransport(const Poco::Net::StreamSocket& socket, SSL_CTX* context);
    ~TlsTransport() override;

    bool Handshake() override;
    int Receive(char* buffer, int length) override;

private:
    std::size_t SendSome(const char* data, int length) override;
    void SendClosure() override;

    SSL* ssl;
};
} // namespace Brivane::Testing
