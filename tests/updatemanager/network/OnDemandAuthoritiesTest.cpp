#include "updatemanager/src/network/OnDemandAuthorities.h"

#include "tests/server/TestCertificates.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
using Brivane::Testing::ReadWholeFile;
using Brivane::Testing::TempDir;
using Brivane::Testing::TestCertificates;
using Poco::Brivane::OnDemandAuthorities;

X509* ReadCertificate(const std::string& pem)
{
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    return certificate;
}

// The same certificate as a "TRUSTED CERTIFICATE" block, trust settings included.
std::string WithTrustSettings(const std::string& pem)
{
    X509* certificate = ReadCertificate(pem);
    X509_add1_trust_object(certificate, OBJ_nid2obj(NID_server_auth));
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_AUX(out, certificate);
    char* data = nullptr;
    long length = BIO_get_mem_data(out, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(out);
    X509_free(certificate);
    return text;
}

// Three authorities, two of them with the same name, and a server certificate of each.
class OnDemandAuthoritiesTest : public testing::Test
{
protected:
    OnDemandAuthoritiesTest() : context(SSL_CTX_new(TLS_client_method())) {}
    ~OnDemandAuthoritiesTest() override { SSL_CTX_free(context); }

    std::string Pem(const TestCertificates& certificates) const { return ReadWholeFile(certificates.caFile); }

    // Installs the bundles (one file each) into the context, the `known` texts known in advance with the hash of
    // their subject; false when one of the bundles is refused.
    bool Install(const std::vector<std::string>& bundles, const std::vector<std::string>& known = {})
    {
        auto authorities = std::make_unique<OnDemandAuthorities>();
        for (const std::string& text : known)
            authorities->KnowCertificate(text, SubjectHash(text));
        for (std::size_t index = 0; index < bundles.size(); ++index)
        {
            std::string problem;
            if (!authorities->AddBundleFile(dir.Write("bundle" + std::to_string(index) + ".pem", bundles[index]),
                                            problem))
                return false;
        }
        OnDemandAuthorities::Install(std::move(authorities), context);
        return true;
    }

    // The verification result of the server certificate of `certificates` against the context's store, as a
    // TLS client checks it.
    int Verify(const TestCertificates& certificates)
    {
        X509* server = ReadCertificate(ReadWholeFile(certificates.certificateFile));
        X509_STORE_CTX* verification = X509_STORE_CTX_new();
        X509_STORE_CTX_init(verification, SSL_CTX_get_cert_store(context), server, nullptr);
        X509_STORE_CTX_set_purpose(verification, X509_PURPOSE_SSL_SERVER);
        int result = X509_verify_cert(verification) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(verification);
        X509_STORE_CTX_free(verification);
        X509_free(server);
        return result;
    }

    static unsigned long SubjectHash(const std::string& pem)
    {
        X509* certificate = ReadCertificate(pem);
        unsigned long hash =
            certificate ? X509_NAME_hash_ex(X509_get_subject_name(certificate), nullptr, nullptr, nullptr) : 0;
        X509_free(certificate);
        return hash;
    }

    std::size_t CertificatesInStore() const
    {
        return static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context))));
    }

    TempDir dir;
    const TestCertificates first = TestCertificates::Generate(dir.File("first"), "On Demand CA");
    const TestCertificates second = TestCertificates::Generate(dir.File("second"), "On Demand CA");
    const TestCertificates other = TestCertificates::Generate(dir.File("other"), "Other CA");
    SSL_CTX* context;
};

TEST_F(OnDemandAuthoritiesTest, TrustsWhatLoadingEverythingWouldTrust)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> bundles;
        int first, second, other; // the results for each server
        std::vector<std::string> known = {};
    };
    const Row rows[] = {
        {"one bundle", {Pem(first) + Pem(other)}, X509_V_OK, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, X509_V_OK},
        {"every authority with the name asked for",
         {Pem(second) + "\n" + Pem(first)},
         X509_V_OK,
         X509_V_OK,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"the same name in two bundles",
         {Pem(first), Pem(second)},
         X509_V_OK,
         X509_V_OK,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"the same authority twice",
         {Pem(other), Pem(other)},
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
         X509_V_OK},
        {"with trust settings",
         {WithTrustSettings(Pem(other))},
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
         X509_V_OK},
        {"known in advance",
         {Pem(first) + "\n" + Pem(other)},
         X509_V_OK,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
         X509_V_OK,
         {Pem(first), Pem(other)}},
        {"a known authority and a read one with the same name",
         {Pem(second) + Pem(first)},
         X509_V_OK,
         X509_V_OK,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
         {Pem(first)}},
        {"a known authority in two bundles",
         {Pem(other), Pem(first) + Pem(other)},
         X509_V_OK,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
         X509_V_OK,
         {Pem(other)}},
        {"known but not in a bundle",
         {Pem(other)},
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
         X509_V_OK,
         {Pem(first)}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        SSL_CTX_free(context);
        context = SSL_CTX_new(TLS_client_method());
        ASSERT_TRUE(Install(row.bundles, row.known));
        EXPECT_EQ(Verify(first), row.first);
        EXPECT_EQ(Verify(second), row.second);
        EXPECT_EQ(Verify(other), row.other);
    }
}

TEST_F(OnDemandAuthoritiesTest, ParsesOnlyTheAuthoritiesAskedAndThoseSharingAName)
{
    ASSERT_TRUE(Install({Pem(first) + Pem(other)}));
    EXPECT_EQ(CertificatesInStore(), 0u);
    EXPECT_EQ(Verify(other), X509_V_OK);
    EXPECT_EQ(CertificatesInStore(), 1u);
    EXPECT_EQ(Verify(other), X509_V_OK);
    EXPECT_EQ(Verify(first), X509_V_OK);
    EXPECT_EQ(CertificatesInStore(), 2u);

    SSL_CTX_free(context);
    context = SSL_CTX_new(TLS_client_method());
    ASSERT_TRUE(Install({Pem(first) + Pem(other) + Pem(second)}));
    EXPECT_EQ(CertificatesInStore(), 2u);

    SSL_CTX_free(context);
    context = SSL_CTX_new(TLS_client_method());
    ASSERT_TRUE(Install({Pem(first) + Pem(other) + Pem(second)}, {Pem(first), Pem(other), Pem(second)}));
    EXPECT_EQ(CertificatesInStore(), 2u);
    EXPECT_EQ(Verify(other), X509_V_OK);
    EXPECT_EQ(CertificatesInStore(), 3u);
}

TEST_F(OnDemandAuthoritiesTest, KnownCertificatesAreTakenOnlyWordForWord)
{
    // A block that begins as a known text but differs from it is read as any other: damaged, it is refused.
    std::string pem = Pem(first);
    std::string damaged = pem;
    damaged[pem.find('\n') + 150] = '*';
    const std::string texts[] = {damaged, pem.substr(0, pem.find("-----END"))};
    OnDemandAuthorities authorities;
    authorities.KnowCertificate(pem, SubjectHash(pem));
    std::string problem;
    for (const std::string& text : texts)
    {
        EXPECT_FALSE(authorities.AddBundleFile(dir.Write("damaged.pem", text), problem));
        EXPECT_EQ(problem.rfind("unreadable block in ", 0), 0u) << problem;
        EXPECT_EQ(authorities.CertificateCount(), 0u);
    }

    // A known certificate that a later bundle holds again adds nothing.
    EXPECT_TRUE(authorities.AddBundleFile(dir.Write("first.pem", Pem(first)), problem)) << problem;
    EXPECT_TRUE(authorities.AddBundleFile(dir.Write("again.pem", "text before it\n" + Pem(first)), problem)) << problem;
    EXPECT_EQ(authorities.CertificateCount(), 1u);
}

TEST_F(OnDemandAuthoritiesTest, ChainsCheckedOnSeveralThreadsAtOnceShareTheAuthorities)
{
    ASSERT_TRUE(Install({Pem(first) + Pem(second) + Pem(other)}));
    constexpr int kThreads = 8;
    std::atomic<int> started{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread)
        threads.emplace_back(
            [&]
            {
                // All ask at once, so that they meet on the first lookups.
                ++started;
                while (started < kThreads)
                    std::this_thread::yield();
                for (const TestCertificates* certificates : {&other, &first, &second})
                    refused += Verify(*certificates) != X509_V_OK;
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(CertificatesInStore(), 3u);
}

TEST_F(OnDemandAuthoritiesTest, UnusableBundlesAreRefusedWhole)
{
    std::string pem = Pem(other);
    std::string damaged = pem;
    damaged[damaged.find('\n') + 10] = '*';
    std::string cut = pem.substr(0, pem.find("-----END")) + "-----END CERTIFICATE-----\n";
    cut.erase(cut.find('\n') + 1, 64);
    struct Row
    {
        const char* name;
        std::string content;
        const char* problem;
    };
    const Row rows[] = {
        {"empty", "", "no certificate or revocation list in "},
        {"only text", "no certificate here\n", "no certificate or revocation list in "},
        {"a damaged block after a good one", Pem(first) + damaged, "unreadable block in "},
        {"a certificate cut short", Pem(first) + cut, "unreadable certificate in "},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        OnDemandAuthorities authorities;
        std::string problem;
        EXPECT_FALSE(authorities.AddBundleFile(dir.Write("bad.pem", row.content), problem));
        EXPECT_EQ(problem.rfind(row.problem, 0), 0u) << problem;
        EXPECT_EQ(authorities.CertificateCount(), 0u);
    }
    OnDemandAuthorities authorities;
    std::string problem;
    EXPECT_FALSE(authorities.AddBundleFile(dir.File("missing.pem"), problem));
    EXPECT_EQ(problem.rfind("cannot open ", 0), 0u) << problem;
}
} // namespace
