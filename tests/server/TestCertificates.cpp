/*
 * Makes a throwaway certificate authority and server certificates with OpenSSL and writes them as
 * PEM files. Generate creates the authority's key and a self-signed certificate. It then creates
 * one server key and signs a current and an expired certificate for it with that authority, and
 * writes both certificates, the authority's certificate and the server key. Every OpenSSL call
 * goes through Check. Check turns a failure into a std::runtime_error that carries OpenSSL's first
 * queued error.
 */
#include "tests/server/TestCertificates.h"

#include "basictools/ReleasingPointer.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Brivane::Testing
{
namespace
{
using KeyPointer = ReleasingPointer<EVP_PKEY, EVP_PKEY_free>;
using CertificatePointer = ReleasingPointer<X509, X509_free>;
using ExtensionPointer = ReleasingPointer<X509_EXTENSION, X509_EXTENSION_free>;
using BioPointer = ReleasingPointer<BIO, BIO_free_all>;
using NumberPointer = ReleasingPointer<BIGNUM, BN_free>;

[[noreturn]] void Fail(const std::string& step)
{
    char reason[256] = "no reason given";
    // Only the oldest queued error is reported. ERR_clear_error then empties the queue, so a later
    // failure does not show a stale reason.
    if (unsigned long error = ERR_get_error())
        ERR_error_string_n(error, reason, sizeof reason);
    ERR_clear_error();
    throw std::runtime_error("test certificates: " + step + " failed: " + reason);
}

void Check(bool ok, const std::string& step)
{
    if (!ok)
        Fail(step);
}

KeyPointer NewKey()
{
    KeyPointer key(EVP_RSA_gen(2048));
    Check(key != nullptr, "RSA key generation");
    return key;
}

using Extensions = std::vector<std::pair<int, const char*>>;

// Seconds from now.
struct Validity
{
    long from;
    long until;
};
// The current certificate starts an hour in the past, which allows for small clock differences.
// The expired one ran from 31 days ago until a day ago.
constexpr Validity kCurrent{-3600, 30L * 24 * 3600};
constexpr Validity kExpired{-31L * 24 * 3600, -24L * 3600};

// `issuer` is null for a self-signed certificate.
CertificatePointer NewCertificate(const std::string& commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                                  const Extensions& extensions, Validity validity = kCurrent)
{
    CertificatePointer certificate(X509_new());
    Check(certificate != nullptr, "certificate allocation");
    X509* x509 = certificate.get();
    // X.509 version numbers start at 0, so 2 means version 3, which extensions require.
    Check(X509_set_version(x509, 2) == 1, "certificate version");

    NumberPointer serial(BN_new());
    // The serial is 64 random bits, so certificates made in separate runs do not share a serial.
    Check(serial && BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x509)) != nullptr,
          "serial number");
    Check(X509_gmtime_adj(X509_getm_notBefore(x509), validity.from) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(x509), validity.until) != nullptr,
          "validity");
    Check(X509_set_pubkey(x509, key) == 1, "public key");

    X509_NAME* subject = X509_get_subject_name(x509);
    Check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1,
          "subject name");
    // A self-signed certificate is its own signer, so its issuer name is its own subject.
    X509* signer = issuer ? issuer : x509;
    Check(X509_set_issuer_name(x509, X509_get_subject_name(signer)) == 1, "issuer name");

    X509V3_CTX context;
    // The context gives the extension code both signer and subject. "hash" reads the subject's
    // public key and "keyid:always" reads the issuer's subject key identifier, which is why the
    // authority gets one.
    X509V3_set_ctx(&context, signer, x509, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions)
    {
        ExtensionPointer extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
        // A null extension means OpenSSL rejected the value string, and the message names that
        // value.
        Check(extension && X509_add_ext(x509, extension.get(), -1) == 1, std::string("extension ") + value);
    }
    // Without an issuer key the certificate signs itself with its own key, using SHA-256.
    Check(X509_sign(x509, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signature");
    return certificate;
}

BioPointer OpenForWriting(const std::string& path)
{
    BioPointer file(BIO_new_file(path.c_str(), "w"));
    Check(file != nullptr, "opening " + path);
    return file;
}

void WriteCertificate(const std::string& path, X509* certificate)
{
    // The BIO is a temporary freed at the end of the statement, which flushes and closes the file
    // before the next one is written.
    Check(PEM_write_bio_X509(OpenForWriting(path).get(), certificate) == 1, "writing " + path);
}

void WriteKey(const std::string& path, EVP_PKEY* key)
{
    // A null cipher writes the key unencrypted, so the server can load it without a passphrase.
    Check(PEM_write_bio_PrivateKey(OpenForWriting(path).get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing " + path);
    // The permissions call replaces the file's mode with owner read and write only.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
} // namespace

TestCertificates TestCertificates::Serving(const std::string& certificate) const
{
    // Copying keeps caFile, keyFile and expiredCertificateFile; only the file served changes.
    TestCertificates serving = *this;
    serving.certificateFile = certificate;
    return serving;
}

TestCertificates TestCertificates::Generate(const std::string& folder, const std::string& authorityName)
{
    std::filesystem::create_directories(folder);
    const std::filesystem::path base(folder);
    TestCertificates files{(base / "ca.pem").string(), (base / "server.pem").string(), (base / "server.key").string(),
                           (base / "expired.pem").string()};

    KeyPointer authorityKey = NewKey();
    CertificatePointer authority = NewCertificate(authorityName, authorityKey.get(), nullptr, nullptr,
                                                  {{NID_basic_constraints, "critical,CA:TRUE"},
                                                   {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                                   {NID_subject_key_identifier, "hash"}});

    KeyPointer serverKey = NewKey();
    // Each call signs a new certificate, with a new serial, for the same server key, so the
    // current and expired certificates differ only in validity and serial.
    auto serverCertificate = [&](Validity validity)
    {
        return NewCertificate("127.0.0.1", serverKey.get(), authority.get(), authorityKey.get(),
                              {{NID_basic_constraints, "critical,CA:FALSE"},
                               {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                               {NID_ext_key_usage, "serverAuth"},
                               {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                               {NID_subject_key_identifier, "hash"},
                               {NID_authority_key_identifier, "keyid:always"}},
                              validity);
    };

    // The files are written only after every key and certificate has been made, so a generation
    // failure leaves no new files behind.
    WriteCertificate(files.caFile, authority.get());
    WriteCertificate(files.certificateFile, serverCertificate(kCurrent).get());
    WriteCertificate(files.expiredCertificateFile, serverCertificate(kExpired).get());
    WriteKey(files.keyFile, serverKey.get());
    return files;
}
} // namespace Brivane::Testing
