#pragma once

#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace Poco::Brivane
{
/// Certificate authorities that a TLS client context trusts, read from PEM bundles but each parsed only when a
/// server's chain asks for its subject. Parsing a certificate costs the library a decoding of its key: for a
/// whole bundle of authorities that adds up to tens of milliseconds at every start, while a handshake needs
/// one or two of them. Certificates are found by the library's hash of their subject name, so that a lookup
/// compares no names: a certificate known in advance, with that hash computed when the program was built, is not
/// even decoded until a chain asks for its subject. What is trusted is what loading every certificate at once would
/// trust: certificates whose subject's hash another shares, and revocation lists, are loaded at once.
///
/// Install into a context, make the known certificates known, add the bundles, then Complete. A context can be handed
/// out as soon as they are installed: a handshake on it may begin while the bundles are read, and waits for them to be
/// complete before it checks the server's chain. Handshakes on any thread may then ask for certificates.
class OnDemandAuthorities
{
public:
    OnDemandAuthorities();
    ~OnDemandAuthorities();
    OnDemandAuthorities(const OnDemandAuthorities&) = delete;
    OnDemandAuthorities& operator=(const OnDemandAuthorities&) = delete;

    /// New, empty authorities that `context` trusts, then, as the library's default locations do, the system's
    /// certificate folder and store (the system's bundle file is for the caller to add, like any bundle). Every
    /// verification of a server's chain on the context waits until they are complete (or abandoned). The context owns
    /// them: the reference is valid as long as it is. Throws std::runtime_error when the library cannot take them.
    static OnDemandAuthorities& Install(SSL_CTX* context);

    /// Makes `text`, one whole "CERTIFICATE" block that ends with a line feed, known with `subjectHash`, the
    /// library's hash of its subject name (X509_NAME_hash_ex). A block of a bundle added later that is this text word
    /// for word is taken as a certificate with that subject; it is decoded and parsed when a chain asks for the
    /// subject, like every other. Other texts are not made known. `text` must stay valid until Complete.
    void KnowCertificate(std::string_view text, unsigned long subjectHash);

    /// Reads the PEM bundle at `path` (certificates, trusted certificates and revocation lists; other blocks
    /// are passed over, and so are certificate blocks that an earlier bundle held word for word). False, with nothing
    /// of it kept and `problem` saying why, when the file cannot be read, a block of it cannot be read, or it holds
    /// neither a certificate nor a revocation list.
    bool AddBundleFile(const std::string& path, std::string& problem);

    /// The number of certificates read so far.
    std::size_t CertificateCount() const { return authorities.size(); }

    /// Ends the adding of installed authorities: their revocation lists and the certificates that must be in the
    /// store at once go into it, and the verifications go ahead. False, with `problem` saying why, when the store does
    /// not take them: every verification then fails, as it does when this throws. Call once, on the thread that added
    /// the bundles, or Abandon.
    bool Complete(std::string& problem);

    /// Ends the adding of installed authorities that could not be completed: every verification fails. Nothing once
    /// they are complete or abandoned.
    void Abandon();

private:
    struct Authority
    {
        unsigned long subjectHash; // the library's hash of its subject name
        std::vector<unsigned char> der;
        std::string_view knownText; // instead of `der`, a known certificate's block, in one of keptBundles
        bool withTrustSettings;     // a "TRUSTED CERTIFICATE" block: the certificate followed by its trust settings
        bool tried = false;         // parsed once already; guarded by mutex
        bool inStore = false;       // guarded by mutex

        // The certificate, parsed; null when it cannot be.
        X509* Parse() const;
    };

    struct KnownCertificate
    {
        std::string_view text;
        unsigned long subjectHash;
        bool taken = false; // a bundle held it already
    };

    static int GetBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* found);
    static int VerifyWhenComplete(X509_STORE_CTX* verification, void* authorities);
    static void Free(X509_LOOKUP* lookup);
    // Releases the verifications that wait, once.
    void End(bool canBeUsed);
    static X509_LOOKUP_METHOD* Method();

    // Adds every certificate whose subject has this hash to `store`; true when the store holds at least one of them.
    bool AddToStore(unsigned long subjectHash, X509_STORE* store);

    // Adds at once the certificates that share their subject's hash with another. Once the store holds a certificate
    // of a name the library asks no lookup for more, so a chain checked while they joined one by one could miss
    // its own.
    void AddSharedSubjectsToStore(X509_STORE* store);

    static std::size_t DerHash(const void* der, std::size_t size);
    // Whether an earlier bundle held this certificate, word for word.
    bool IsKnownCertificate(const std::string& der) const;
    // The known certificate whose text `from` begins with, word for word; knownCertificates' size when none.
    std::size_t FindKnownCertificate(std::string_view from) const;

    std::vector<Authority> authorities;
    // Until complete: each certificate read, by the hash of its DER, as its index in `authorities`; the known
    // certificates, and their indexes by the hash of their first bytes; and the buffer that the bundles are read into.
    std::unordered_multimap<std::size_t, std::size_t> readCertificates;
    std::vector<KnownCertificate> knownCertificates;
    std::unordered_multimap<std::size_t, std::size_t> knownByStart;
    std::unique_ptr<std::string> bundleText = std::make_unique<std::string>();
    // The texts of the bundles that known certificates were taken from; constant once complete.
    std::vector<std::unique_ptr<const std::string>> keptBundles;
    std::vector<X509_CRL*> revocationLists; // owned; added to the store when complete
    X509_STORE* store = nullptr;            // where installed; owns this
    // Whether the authorities can be used, once they are complete or abandoned. Until then, only the thread that adds
    // the bundles touches them.
    std::promise<bool> completion;
    bool ended = false; // the thread that adds the bundles only
    const std::shared_future<bool> usable = completion.get_future().share();
    std::mutex mutex;
};
} // namespace Poco::Brivane
