#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace Poco::Brivane
{
/// Certificate authorities that a TLS client context trusts, read from PEM bundles but each parsed only when a
/// server's chain asks for its subject. Parsing a certificate costs the library a decoding of its key: for a
/// whole bundle of authorities that adds up to tens of milliseconds at every start, while a handshake needs
/// one or two of them. What is trusted is what loading every certificate at once would trust: certificates that
/// share a subject with another, and revocation lists, are loaded at once.
///
/// Add the bundles, then Install into a context once, before its first handshake; the context then owns it.
/// Handshakes on any thread may ask it for certificates.
class OnDemandAuthorities
{
public:
    OnDemandAuthorities() = default;
    ~OnDemandAuthorities();
    OnDemandAuthorities(const OnDemandAuthorities&) = delete;
    OnDemandAuthorities& operator=(const OnDemandAuthorities&) = delete;

    /// Reads the PEM bundle at `path` (certificates, trusted certificates and revocation lists; other blocks
    /// are passed over, and so are certificate blocks that an earlier bundle held word for word). False, with nothing
    /// of it kept and `problem` saying why, when the file cannot be read, a block of it cannot be read, or it holds
    /// neither a certificate nor a revocation list.
    bool AddBundleFile(const std::string& path, std::string& problem);

    /// The number of certificates read so far.
    std::size_t CertificateCount() const { return authorities.size(); }

    /// Makes `context` trust these authorities, then, as the library's default locations do, the system's
    /// certificate folder and store (the system's bundle file is for the caller to add, like any bundle).
    static void Install(std::unique_ptr<OnDemandAuthorities> authorities, SSL_CTX* context);

private:
    struct Authority
    {
        X509_NAME* subject; // owned
        std::vector<unsigned char> der;
        bool withTrustSettings; // a "TRUSTED CERTIFICATE" block: the certificate followed by its trust settings
        bool tried = false;     // parsed once already; guarded by mutex
        bool inStore = false;   // guarded by mutex
    };

    static int GetBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* found);
    static void Free(X509_LOOKUP* lookup);
    static X509_LOOKUP_METHOD* Method();

    // Adds every certificate with this subject to `store`; true when the store holds at least one of them.
    bool AddToStore(const X509_NAME* subject, X509_STORE* store);

    // Adds at once the certificates that share their subject with another. Once the store holds a certificate
    // of a name the library asks no lookup for more, so a chain checked while they joined one by one could miss
    // its own.
    void AddSharedSubjectsToStore(X509_STORE* store);

    static std::size_t DerHash(const void* der, std::size_t size);
    // Whether an earlier bundle held this certificate, word for word.
    bool IsKnownCertificate(const std::string& der) const;

    std::vector<Authority> authorities;
    // Until Install: each certificate read, by the hash of its DER, as its index in `authorities`; and the buffer that
    // the bundles are read into.
    std::unordered_multimap<std::size_t, std::size_t> knownCertificates;
    std::string bundleText;
    std::vector<X509_CRL*> revocationLists; // owned; added to the store at Install
    std::mutex mutex;
};
} // namespace Poco::Brivane
