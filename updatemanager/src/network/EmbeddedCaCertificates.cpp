/*
 * Keeps the deciphered PEM texts in a file-local list filled lazily on first request. The subject
 * hashes are copied from a parallel array built into the program.
 */
#include "updatemanager/src/network/EmbeddedCaCertificates.h"

#include "TlsUnitKey.h"
#include "basictools/RC4.h"

#include <iterator>
#include <string_view>

namespace Poco::Brivane
{
namespace
{
#include "EmbeddedCaBundle.inc"

// Keeps index i of the hashes matched to certificate i.
static_assert(std::size(kCaSubjectHashes) == std::size(kStoredCaCertificates), "a subject hash for each certificate");

std::vector<std::string> embeddedCaCertificates;
} // namespace

void DecipherCaCertificates()
{
    embeddedCaCertificates.clear();
    for (std::string_view stored : kStoredCaCertificates)
    {
        // Deciphering maps byte for byte, so the output has the stored length.
        std::string certificate(stored.size(), '\0');
        RC4Decipher(certificate.data(), stored.data(), kTlsUnitKey, stored.size());
        embeddedCaCertificates.push_back(std::move(certificate));
    }
}

const std::vector<std::string>& GetEmbeddedCaCertificates()
{
    // An empty list marks "not yet deciphered".
    if (embeddedCaCertificates.empty())
        DecipherCaCertificates();
    return embeddedCaCertificates;
}

std::vector<unsigned long> GetEmbeddedCaSubjectHashes()
{
    return {std::begin(kCaSubjectHashes), std::end(kCaSubjectHashes)};
}
} // namespace Poco::Brivane
