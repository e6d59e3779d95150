#pragma once

#include <string>
#include <vector>

namespace Poco::Brivane
{
/// Deciphers the program's embedded certificate authorities (PEM texts, in their stored order) into the
/// process-wide list, replacing what it held.
void DecipherCaCertificates();

/// The process-wide list of embedded certificate authorities, deciphered on first use. Call from the
/// thread that sets up TLS.
const std::vector<std::string>& GetEmbeddedCaCertificates();
} // namespace Poco::Brivane
