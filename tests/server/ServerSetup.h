#pragma once

#include "tests/server/TestCertificates.h"
#include "tests/server/TestServer.h"

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

namespace Brivane::Testing
{
enum class Scheme
{
    Http,
    Https
};
void PrintTo(Scheme scheme, std::ostream* out);
std::string SchemeName(Scheme scheme);

/// A started server for the scheme; HTTPS uses the trusted certificates (TrustedCertificates.h) unless
/// others are given.
std::unique_ptr<TestServer> StartServer(Scheme scheme);
std::unique_ptr<TestServer> StartServer(Scheme scheme, const TestCertificates& certificates);

/// `size` bytes of a pattern that does not repeat every 256 bytes.
std::string PatternBytes(std::size_t size);
} // namespace Brivane::Testing
