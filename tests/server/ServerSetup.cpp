/*
 * Helpers for tests that run once per scheme: naming and printing a Scheme, starting a server for
 * it with certificates chosen by scheme, and making patterned test bytes.
 */
#include "tests/server/ServerSetup.h"

#include "tests/server/TrustedCertificates.h"

namespace Brivane::Testing
{
// This is the PrintTo(value, std::ostream*) form that GoogleTest looks for when it prints a
// parameter value.
void PrintTo(Scheme scheme, std::ostream* out)
{
    *out << SchemeName(scheme);
}

std::string SchemeName(Scheme scheme)
{
    return scheme == Scheme::Https ? "Https" : "Http";
}

std::unique_ptr<TestServer> StartServer(Scheme scheme)
{
    if (scheme == Scheme::Https)
        return StartServer(scheme, TrustedCertificates());
    // Plain HTTP needs no certificate files, so empty ones are passed.
    return StartServer(scheme, TestCertificates{});
}

std::unique_ptr<TestServer> StartServer(Scheme scheme, const TestCertificates& certificates)
{
    TestServer::Options options;
    options.tls = scheme == Scheme::Https;
    options.certificateFile = certificates.certificateFile;
    options.keyFile = certificates.keyFile;
    // The server is started before it is returned, so BaseUrl already holds the port it is bound
    // to.
    auto server = std::make_unique<TestServer>(options);
    server->Start();
    return server;
}

std::string PatternBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + i / 251) & 0xff);
    return bytes;
}
} // namespace Brivane::Testing
