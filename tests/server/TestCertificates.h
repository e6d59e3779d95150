#pragma once

#include <string>

namespace Brivane::Testing
{
/// A test certificate authority and a server certificate it signed, made with OpenSSL at test time
/// (RSA 2048, SHA-256, valid from an hour ago for 30 days), so that TLS tests need no files of their own; and an
/// expired certificate of the same server key, which a client must refuse.
struct TestCertificates
{
    std::string caFile;                 // PEM of the test CA: what a client trusts
    std::string certificateFile;        // server certificate: CN 127.0.0.1, SAN IP:127.0.0.1 and DNS:localhost
    std::string keyFile;                // its private key, unencrypted PEM, mode 0600
    std::string expiredCertificateFile; // as certificateFile, but it expired a day ago

    /// The same authority and key, serving `certificate` (one of the two above).
    TestCertificates Serving(const std::string& certificate) const;

    /// Writes ca.pem, server.pem, expired.pem and server.key into `folder` (created when
    /// missing). Each call makes new keys: a second call with another `authorityName` gives an authority that the
    /// first one's clients do not trust. Throws std::runtime_error with OpenSSL's reason when a step fails.
    static TestCertificates Generate(const std::string& folder, const std::string& authorityName = "Brivane Test CA");
};
} // namespace Brivane::Testing
