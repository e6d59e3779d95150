/*
 * Makes each authority's certificates on first use, in a function-local static whose temporary
 * folder lasts until the program ends. The trusted getter also points SSL_CERT_FILE at its CA
 * file.
 */
#include "tests/server/TrustedCertificates.h"

#include "tests/support/TempDir.h"

#include <cstdlib>

namespace Brivane::Testing
{
namespace
{
struct CertificateFolder
{
    // folder is declared before certificates, so it already exists when Generate writes into its
    // pki subfolder.
    explicit CertificateFolder(const std::string& authorityName)
        : certificates(TestCertificates::Generate(folder.File("pki"), authorityName))
    {
    }
    TempDir folder;
    TestCertificates certificates;
};
} // namespace

const TestCertificates& TrustedCertificates()
{
    static const CertificateFolder trusted("Brivane Test CA");
    // Being a static, this runs setenv only on the first call, after the certificates exist.
    static const bool trustedByProcess = setenv("SSL_CERT_FILE", trusted.certificates.caFile.c_str(), 1) == 0;
    (void)trustedByProcess;
    return trusted.certificates;
}

const TestCertificates& UntrustedCertificates()
{
    static const CertificateFolder untrusted("Untrusted Test CA");
    return untrusted.certificates;
}
} // namespace Brivane::Testing
