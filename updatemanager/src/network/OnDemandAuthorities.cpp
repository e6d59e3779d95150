#include "updatemanager/src/network/OnDemandAuthorities.h"

#include "basictools/ReleasingPointer.h"
#include "platform/FileReader.h"
#include "updatemanager/src/network/PemBlocks.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace Poco::Brivane
{
namespace
{
using Name = ::Brivane::ReleasingPointer<X509_NAME, X509_NAME_free>;
using RevocationList = ::Brivane::ReleasingPointer<X509_CRL, X509_CRL_free>;

std::string TakeLibraryError()
{
    char text[256] = "unknown error";
    if (unsigned long error = ERR_peek_last_error())
        ERR_error_string_n(error, text, sizeof text);
    ERR_clear_error();
    return text;
}

// Bundles larger than this are refused: a system bundle is well under a megabyte.
constexpr std::uint64_t kMaxBundleSize = 64 * 1024 * 1024;

bool ReadBundle(const std::string& path, std::string& text, std::string& problem)
{
    std::unique_ptr<::Brivane::Platform::FileReader> file = ::Brivane::Platform::FileReader::Open(path);
    if (!file)
    {
        problem = "cannot open " + path;
        return false;
    }
    std::int64_t size = file->Size();
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxBundleSize)
    {
        problem = (size < 0 ? "cannot read " : "too large: ") + path;
        return false;
    }
    // Read in place at its size: a growing buffer would touch several times the memory.
    text.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < text.size())
    {
        std::int64_t count = file->ReadAt(done, text.data() + done, text.size() - done);
        if (count < 0)
        {
            problem = "cannot read " + path;
            return false;
        }
        if (count == 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    text.resize(done);
    return true;
}

struct Element
{
    int tag = 0;
    int tagClass = 0;
    const unsigned char* content = nullptr;
    const unsigned char* end = nullptr;
};

// Reads the header of the DER element at `start`, which must end by `limit`.
bool ReadElement(const unsigned char* start, const unsigned char* limit, Element& element)
{
    const unsigned char* content = start;
    long length = 0;
    int flags = ASN1_get_object(&content, &length, &element.tag, &element.tagClass, limit - start);
    // 0x80: an error; 0x01: an indefinite length, which DER does not have.
    if ((flags & 0x80) || (flags & 0x01) || length > limit - content)
        return false;
    element.content = content;
    element.end = content + length;
    return true;
}

// The subject of a certificate in DER, read without parsing the rest of it (its key above all). A plain
// certificate must fill `der` exactly; one with trust settings is followed by them.
Name SubjectOf(const std::vector<unsigned char>& der, bool withTrustSettings)
{
    const unsigned char* limit = der.data() + der.size();
    Element certificate;
    Element toBeSigned;
    if (!ReadElement(der.data(), limit, certificate) || certificate.tag != V_ASN1_SEQUENCE ||
        (!withTrustSettings && certificate.end != limit) ||
        !ReadElement(certificate.content, certificate.end, toBeSigned) || toBeSigned.tag != V_ASN1_SEQUENCE)
        return nullptr;
    // The fields before the subject: an explicit version when there is one, then the serial number, the
    // signature algorithm, the issuer and the validity.
    int fieldsBefore = 4;
    const unsigned char* next = toBeSigned.content;
    Element field;
    for (int index = 0; index <= fieldsBefore; ++index)
    {
        if (!ReadElement(next, toBeSigned.end, field))
            return nullptr;
        if (index == 0 && field.tagClass == V_ASN1_CONTEXT_SPECIFIC && field.tag == 0)
            ++fieldsBefore;
        if (index < fieldsBefore)
            next = field.end;
    }
    const unsigned char* subject = next;
    return Name(d2i_X509_NAME(nullptr, &subject, field.end - next));
}

// The hash of a subject name that a lookup by subject is given, as the program's build computes it for its own
// certificates; false when the library cannot compute it.
bool SubjectHash(const X509_NAME* subject, unsigned long& hash)
{
    int ok = 0;
    hash = X509_NAME_hash_ex(subject, nullptr, nullptr, &ok);
    return ok == 1;
}

// Known certificates are found by the hash of this many first bytes of their text (the begin line and the start
// of the encoded certificate), then compared whole.
constexpr std::size_t kKnownStart = 128;

std::size_t StartHash(std::string_view text)
{
    return std::hash<std::string_view>()(text.substr(0, kKnownStart));
}
} // namespace

OnDemandAuthorities::OnDemandAuthorities() = default;

OnDemandAuthorities::~OnDemandAuthorities()
{
    for (X509_CRL* list : revocationLists)
        X509_CRL_free(list);
}

void OnDemandAuthorities::KnowCertificate(std::string_view text, unsigned long subjectHash)
{
    constexpr std::string_view kBegin = "-----BEGIN " PEM_STRING_X509 "-----";
    if (text.size() < kKnownStart || text.substr(0, kBegin.size()) != kBegin || text.back() != '\n')
        return;
    knownByStart.emplace(StartHash(text), knownCertificates.size());
    knownCertificates.push_back(KnownCertificate{text, subjectHash});
}

std::size_t OnDemandAuthorities::FindKnownCertificate(std::string_view from) const
{
    auto [first, last] = knownByStart.equal_range(StartHash(from));
    for (auto entry = first; entry != last; ++entry)
    {
        std::string_view text = knownCertificates[entry->second].text;
        if (from.substr(0, text.size()) == text)
            return entry->second;
    }
    return knownCertificates.size();
}

bool OnDemandAuthorities::AddBundleFile(const std::string& path, std::string& problem)
{
    // The text of each bundle goes into the same buffer, unless known certificates were taken from the last one: a
    // fresh one would be as many new pages to touch.
    std::string& text = *bundleText;
    if (!ReadBundle(path, text, problem))
        return false;
    PemBlocks blocks(text);
    std::vector<Authority> read;
    std::vector<std::size_t> known; // taken from this bundle
    std::vector<RevocationList> lists;
    bool anyCertificate = false;
    auto refuse = [&](const char* why)
    {
        problem = why + path;
        return false;
    };
    std::string label;
    std::string der;
    while (blocks.FindBlock())
    {
        std::size_t index = FindKnownCertificate(blocks.FromBlock());
        if (index < knownCertificates.size())
        {
            anyCertificate = true;
            const KnownCertificate& certificate = knownCertificates[index];
            if (!certificate.taken && std::find(known.begin(), known.end(), index) == known.end())
            {
                known.push_back(index);
                read.push_back(Authority{
                    certificate.subjectHash, {}, blocks.FromBlock().substr(0, certificate.text.size()), false});
            }
            blocks.PassOver(certificate.text.size());
            continue;
        }
        PemBlocks::Next outcome = blocks.Read(label, der);
        if (outcome == PemBlocks::Next::Unreadable)
            return refuse("unreadable block in ");
        // The system's bundle mostly repeats the program's own: a block read before adds nothing.
        if (IsKnownCertificate(der))
        {
            anyCertificate = true;
            continue;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        if (label == PEM_STRING_X509_CRL)
        {
            RevocationList list(d2i_X509_CRL(nullptr, &bytes, static_cast<long>(der.size())));
            ERR_clear_error();
            if (!list)
                return refuse("unreadable revocation list in ");
            lists.push_back(std::move(list));
            continue;
        }
        bool withTrustSettings = label == PEM_STRING_X509_TRUSTED;
        if (!withTrustSettings && label != PEM_STRING_X509 && label != PEM_STRING_X509_OLD)
            continue;
        anyCertificate = true;
        std::vector<unsigned char> kept(bytes, bytes + der.size());
        Name subject = SubjectOf(kept, withTrustSettings);
        unsigned long subjectHash = 0;
        bool hashed = subject && SubjectHash(subject.get(), subjectHash);
        ERR_clear_error();
        if (!hashed)
            return refuse("unreadable certificate in ");
        read.push_back(Authority{subjectHash, std::move(kept), {}, withTrustSettings});
    }
    if (!anyCertificate && lists.empty())
        return refuse("no certificate or revocation list in ");
    authorities.reserve(authorities.size() + read.size());
    for (Authority& authority : read)
    {
        if (!authority.der.empty())
            readCertificates.emplace(DerHash(authority.der.data(), authority.der.size()), authorities.size());
        authorities.push_back(std::move(authority));
    }
    for (std::size_t index : known)
        knownCertificates[index].taken = true;
    // The known certificates taken are read from this text when a chain asks for them.
    if (!known.empty())
    {
        keptBundles.push_back(std::move(bundleText));
        bundleText = std::make_unique<std::string>();
    }
    for (RevocationList& list : lists)
        revocationLists.push_back(list.release());
    return true;
}

std::size_t OnDemandAuthorities::DerHash(const void* der, std::size_t size)
{
    return std::hash<std::string_view>()(std::string_view(static_cast<const char*>(der), size));
}

bool OnDemandAuthorities::IsKnownCertificate(const std::string& der) const
{
    auto [first, last] = readCertificates.equal_range(DerHash(der.data(), der.size()));
    return std::any_of(first, last,
                       [&](const auto& entry)
                       {
                           const std::vector<unsigned char>& known = authorities[entry.second].der;
                           return known.size() == der.size() && std::memcmp(known.data(), der.data(), der.size()) == 0;
                       });
}

X509_LOOKUP_METHOD* OnDemandAuthorities::Method()
{
    // One for the process, never freed: a store may be freed as late as the process's exit.
    static X509_LOOKUP_METHOD* method = []
    {
        X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("authorities parsed on demand");
        if (made)
        {
            X509_LOOKUP_meth_set_get_by_subject(made, &OnDemandAuthorities::GetBySubject);
            X509_LOOKUP_meth_set_free(made, &OnDemandAuthorities::Free);
        }
        return made;
    }();
    return method;
}

OnDemandAuthorities& OnDemandAuthorities::Install(SSL_CTX* context)
{
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    X509_LOOKUP_METHOD* method = Method();
    X509_LOOKUP* lookup = method ? X509_STORE_add_lookup(store, method) : nullptr;
    if (!lookup || X509_LOOKUP_get_method_data(lookup))
        throw std::runtime_error("cannot add the certificate authorities to the TLS context: " + TakeLibraryError());
    auto* authorities = new OnDemandAuthorities();
    authorities->store = store;
    X509_LOOKUP_set_method_data(lookup, authorities);
    // The context's verifications wait for the authorities: none is ever made without them.
    SSL_CTX_set_cert_verify_callback(context, &OnDemandAuthorities::VerifyWhenComplete, authorities);
    // Then, in the order of the library's default locations, its lookups of the system's folder and store.
    X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    X509_LOOKUP* systemStore = X509_STORE_add_lookup(store, X509_LOOKUP_store());
    if (!folder || !systemStore)
    {
        authorities->Abandon();
        throw std::runtime_error("cannot add the system's certificate locations: " + TakeLibraryError());
    }
    X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
    X509_LOOKUP_add_store_ex(systemStore, nullptr, nullptr, nullptr);
    // As with the library's defaults, a location that is missing is no error.
    ERR_clear_error();
    return *authorities;
}

bool OnDemandAuthorities::Complete(std::string& problem)
{
    for (X509_CRL* list : revocationLists)
    {
        if (X509_STORE_add_crl(store, list) != 1)
        {
            problem = "cannot add a revocation list to the TLS context: " + TakeLibraryError();
            Abandon();
            return false;
        }
    }
    try
    {
        AddSharedSubjectsToStore(store);
    }
    catch (...)
    {
        Abandon();
        throw;
    }
    readCertificates.clear();
    knownCertificates.clear();
    knownByStart.clear();
    bundleText.reset();
    End(true);
    return true;
}

void OnDemandAuthorities::Abandon()
{
    End(false);
}

void OnDemandAuthorities::End(bool canBeUsed)
{
    // Waiting handshakes are released once; an abandon after the end changes nothing.
    if (ended)
        return;
    ended = true;
    completion.set_value(canBeUsed);
}

int OnDemandAuthorities::VerifyWhenComplete(X509_STORE_CTX* verification, void* authorities)
{
    if (!static_cast<OnDemandAuthorities*>(authorities)->usable.get())
    {
        X509_STORE_CTX_set_error(verification, X509_V_ERR_UNSPECIFIED);
        return 0;
    }
    return X509_verify_cert(verification);
}

void OnDemandAuthorities::Free(X509_LOOKUP* lookup)
{
    delete static_cast<OnDemandAuthorities*>(X509_LOOKUP_get_method_data(lookup));
}

int OnDemandAuthorities::GetBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                                      X509_OBJECT* found)
{
    auto* authorities = static_cast<OnDemandAuthorities*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    unsigned long subjectHash = 0;
    if (type != X509_LU_X509 || !authorities || !store || !authorities->usable.get() || !SubjectHash(name, subjectHash))
    {
        ERR_clear_error();
        return 0;
    }
    // Every certificate with the name has its hash; the store then gives the one with the name itself.
    if (!authorities->AddToStore(subjectHash, store))
        return 0;
    // As the library's own lookups do, `found` borrows the store's reference; the caller takes its own.
    if (X509_STORE_lock(store) != 1)
        return 0;
    X509_OBJECT* cached = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
    X509* certificate = cached ? X509_OBJECT_get0_X509(cached) : nullptr;
    bool set = certificate && X509_OBJECT_set1_X509(found, certificate) == 1;
    X509_STORE_unlock(store);
    if (set)
        X509_free(certificate);
    return set ? 1 : 0;
}

void OnDemandAuthorities::AddSharedSubjectsToStore(X509_STORE* store)
{
    std::vector<unsigned long> subjectHashes;
    for (const Authority& authority : authorities)
        subjectHashes.push_back(authority.subjectHash);
    std::sort(subjectHashes.begin(), subjectHashes.end());
    for (std::size_t index = 1; index < subjectHashes.size(); ++index)
    {
        if (subjectHashes[index - 1] == subjectHashes[index] &&
            (index == 1 || subjectHashes[index - 2] != subjectHashes[index]))
            AddToStore(subjectHashes[index], store);
    }
}

X509* OnDemandAuthorities::Authority::Parse() const
{
    std::string label;
    std::string decoded;
    if (der.empty() && PemBlocks(knownText).Read(label, decoded) != PemBlocks::Next::Block)
        return nullptr;
    const auto* data = der.empty() ? reinterpret_cast<const unsigned char*>(decoded.data()) : der.data();
    long length = static_cast<long>(der.empty() ? decoded.size() : der.size());
    return withTrustSettings ? d2i_X509_AUX(nullptr, &data, length) : d2i_X509(nullptr, &data, length);
}

bool OnDemandAuthorities::AddToStore(unsigned long subjectHash, X509_STORE* store)
{
    std::lock_guard<std::mutex> lock(mutex);
    bool any = false;
    for (Authority& authority : authorities)
    {
        if (authority.subjectHash != subjectHash)
            continue;
        if (!authority.tried)
        {
            authority.tried = true;
            X509* certificate = authority.Parse();
            // The library fills a certificate's cached extensions on first use and later readers take them
            // unlocked: filled here, before the store lock publishes it, every handshake finds them complete.
            if (certificate)
                X509_check_purpose(certificate, -1, 0);
            authority.inStore = certificate && X509_STORE_add_cert(store, certificate) == 1;
            X509_free(certificate);
            ERR_clear_error();
        }
        any = any || authority.inStore;
    }
    return any;
}
} // namespace Poco::Brivane
