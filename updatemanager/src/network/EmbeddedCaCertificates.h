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

/// The hash of each embedded certificate's subject name (the library's X509_NAME_hash_ex), in their stored order,
/// computed when the program was built. Any thread.
std::vector<unsigned long> GetEmbeddedCaSubjectHashes();
} // namespace Poco::Brivane
