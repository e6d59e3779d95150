/*
 * Tests for OnDemandAuthorities, which fills an SSL context's certificate store from CA bundle
 * files. The tests check several things: a context trusts the same servers as loading every
 * certificate at once would; certificates reach the store only when a lookup asks for their
 * subject name; known texts are matched only word for word; bad bundles are refused whole; threads
 * share one set of authorities. Handshakes that reach verification before Complete wait for it.
 * The fixture's Install runs the order the class expects: OnDemandAuthorities::Install on the
 * context, KnowCertificate, AddBundleFile per bundle, then Complete, or Abandon on a refusal.
 */
#include "updatemanager/src/network/OnDemandAuthorities.h"

#include "tests/server/ServerSetup.h"
#include "tests/server/TestCertificates.h"
#include "tests/support/TempDir.h"

#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using Brivane::Testing::ReadWholeFile;
using Brivane::Testing::Scheme;
using Brivane::Testing::StartServer;
using Brivane::Testing::TempDir;
using Brivane::Testing::TestCertificates;
using Brivane::Testing::TestServer;
using Poco::Brivane::OnDemandAuthorities;

// Parses the first PEM certificate in `pem` through a memory BIO and returns null when none can be
// read; the caller owns the result and frees it with X509_free.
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
    // Giving the certificate a trust object makes PEM_write_bio_X509_AUX write the auxiliary
    // "TRUSTED CERTIFICATE" form rather than a plain certificate block.
    X509_add1_trust_object(certificate, OBJ_nid2obj(NID_server_auth));
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_AUX(out, certificate);
    char* data = nullptr;
    // The BIO's buffer is not NUL-terminated and is freed with the BIO, so it is copied by length
    // before BIO_free.
    long length = BIO_get_mem_data(out, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(out);
    X509_free(certificate);
    return text;
}

// Counts the servers' certificate messages that the handshakes of a context have received, before they check them.
class ReceivedCertificates
{
public:
    explicit ReceivedCertificates(SSL_CTX* context)
    {
        // The callback sees each protocol message of every handshake made on this context, and the
        // argument lets the static Observe reach this object. The object must therefore outlive
        // those handshakes.
        SSL_CTX_set_msg_callback(context, &ReceivedCertificates::Observe);
        SSL_CTX_set_msg_callback_arg(context, this);
    }

    // Whether `count` have come, within a bound.
    bool WaitFor(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The one-minute bound keeps a stuck handshake from hanging the test; false means fewer
        // than `count` arrived in time.
        return changed.wait_for(lock, std::chrono::minutes(1), [&] { return received >= count; });
    }

private:
    static void Observe(int written, int, int contentType, const void* message, std::size_t length, SSL*, void* self)
    {
        // Only received handshake messages whose first byte, the message type, is Certificate are
        // counted; messages this side writes (`written` nonzero) are skipped.
        if (written || contentType != SSL3_RT_HANDSHAKE || length == 0 ||
            *static_cast<const unsigned char*>(message) != SSL3_MT_CERTIFICATE)
            return;
        auto* certificates = static_cast<ReceivedCertificates*>(self);
        std::lock_guard<std::mutex> lock(certificates->mutex);
        ++certificates->received;
        certificates->changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    int received = 0; // guarded by mutex
};

// A TLS handshake with the server on `context`, which verifies the server: X509_V_OK when it completed, the
// verification's error when it failed on it, -1 when it failed otherwise.
long Handshake(SSL_CTX* context, const TestServer& server)
{
    // The Poco socket owns the descriptor: SSL_set_fd does not close it, so it is closed when
    // `socket` goes out of scope after SSL_free.
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", server.Port()));
    SSL* connection = SSL_new(context);
    SSL_set_fd(connection, socket.impl()->sockfd());
    const bool completed = SSL_connect(connection) == 1;
    const long verification = SSL_get_verify_result(connection);
    SSL_free(connection);
    // The verify result stays X509_V_OK when verification never ran, so -1 separates a failure
    // outside verification, such as a dropped connection, from a verification error.
    return completed ? X509_V_OK : verification != X509_V_OK ? verification : -1;
}

// Three authorities, two of them with the same name, and a server certificate of each.
class OnDemandAuthoritiesTest : public testing::Test
{
protected:
    // Each test starts on a fresh client context; tests that replace it free the old one first,
    // and the destructor frees the current one.
    OnDemandAuthoritiesTest() : context(SSL_CTX_new(TLS_client_method())) {}
    ~OnDemandAuthoritiesTest() override { SSL_CTX_free(context); }

    std::string Pem(const TestCertificates& certificates) const { return ReadWholeFile(certificates.caFile); }

    // Installs the bundles (one file each) into the context, the `known` texts known in advance with the hash of
    // their subject; false when one of the bundles is refused.
    bool Install(const std::vector<std::string>& bundles, const std::vector<std::string>& known = {})
    {
        // The reference returned by Install is used for all later calls on this context.
        OnDemandAuthorities& authorities = OnDemandAuthorities::Install(context);
        for (const std::string& text : known)
            authorities.KnowCertificate(text, SubjectHash(text));
        std::string problem;
        // Each bundle goes to its own file, bundle0.pem, bundle1.pem and so on. The first refusal
        // abandons the authorities so the context is not left waiting for a Complete, and the
        // problem text is dropped.
        for (std::size_t index = 0; index < bundles.size(); ++index)
        {
            if (!authorities.AddBundleFile(dir.Write("bundle" + std::to_string(index) + ".pem", bundles[index]),
                                           problem))
            {
                authorities.Abandon();
                return false;
            }
        }
        return authorities.Complete(problem);
    }

    // The verification result of the server certificate of `certificates` against the context's store, as a
    // TLS client checks it.
    int Verify(const TestCertificates& certificates)
    {
        X509* server = ReadCertificate(ReadWholeFile(certificates.certificateFile));
        X509_STORE_CTX* verification = X509_STORE_CTX_new();
        // No untrusted chain is passed, so the issuer must come from the context's store. The SSL
        // server purpose makes the check match a TLS client's, including server-auth trust
        // settings.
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
        // Yields 0 for unreadable text; callers here pass only readable certificates.
        unsigned long hash =
            certificate ? X509_NAME_hash_ex(X509_get_subject_name(certificate), nullptr, nullptr, nullptr) : 0;
        X509_free(certificate);
        return hash;
    }

    std::size_t CertificatesInStore() const
    {
        // Counts the objects parsed into the store so far, which shows how lazily the authorities
        // are loaded.
        return static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context))));
    }

    TempDir dir;
    // `first` and `second` have the same subject name but are different authorities, each with its
    // own server certificate. A lookup by that name can find both, while only the matching one
    // verifies its server.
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
        // Expected Verify results for the servers of `first`, `second` and `other`.
        int first, second, other; // the results for each server
        std::vector<std::string> known = {};
    };
    // Example: in "one bundle" the store has `first` and `other`. The second server's issuer name
    // matches `first`, but `first` did not sign it, so it gets UNABLE_TO_GET_ISSUER_CERT_LOCALLY.
    // The last row shows that knowing a text in advance gives no trust unless a bundle holds it.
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
        // A fresh context per row keeps one row's store contents from satisfying another's
        // lookups.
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
    // Right after Install nothing is parsed. Verifying `other` adds one certificate, verifying it
    // again adds nothing, and verifying `first` brings the count to two.
    EXPECT_EQ(CertificatesInStore(), 0u);
    EXPECT_EQ(Verify(other), X509_V_OK);
    EXPECT_EQ(CertificatesInStore(), 1u);
    EXPECT_EQ(Verify(other), X509_V_OK);
    EXPECT_EQ(Verify(first), X509_V_OK);
    EXPECT_EQ(CertificatesInStore(), 2u);

    SSL_CTX_free(context);
    context = SSL_CTX_new(TLS_client_method());
    ASSERT_TRUE(Install({Pem(first) + Pem(other) + Pem(second)}));
    // With all three in one bundle, the test expects the two authorities sharing a name to be in
    // the store at once, before any lookup.
    EXPECT_EQ(CertificatesInStore(), 2u);

    SSL_CTX_free(context);
    context = SSL_CTX_new(TLS_client_method());
    ASSERT_TRUE(Install({Pem(first) + Pem(other) + Pem(second)}, {Pem(first), Pem(other), Pem(second)}));
    EXPECT_EQ(CertificatesInStore(), 2u);
    EXPECT_EQ(Verify(other), X509_V_OK);
    // Known texts do not change this: `other` is still added only when it is asked for.
    EXPECT_EQ(CertificatesInStore(), 3u);
}

TEST_F(OnDemandAuthoritiesTest, KnownCertificatesAreTakenOnlyWordForWord)
{
    // A block that begins as a known text but differs from it is read as any other: damaged, it is refused.
    std::string pem = Pem(first);
    std::string damaged = pem;
    // Puts a '*' 150 characters past the end of the BEGIN line, inside the encoded body. The
    // second text stops just before the END line.
    damaged[pem.find('\n') + 150] = '*';
    const std::string texts[] = {damaged, pem.substr(0, pem.find("-----END"))};
    // A standalone instance, installed in no context, used here only to count what it keeps.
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
    // Text before a block does not make it differ from the known text, so it is matched and adds
    // no second certificate.
    EXPECT_TRUE(authorities.AddBundleFile(dir.Write("again.pem", "text before it\n" + Pem(first)), problem)) << problem;
    EXPECT_EQ(authorities.CertificateCount(), 1u);
}

TEST_F(OnDemandAuthoritiesTest, ChainsCheckedOnSeveralThreadsAtOnceShareTheAuthorities)
{
    ASSERT_TRUE(Install({Pem(first) + Pem(second) + Pem(other)}));
    // Eight threads spin until all have started, so their first lookups overlap. Each verifies all
    // three servers and counts its failures in `refused`.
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
    // Exactly three objects means the overlapping lookups added no duplicates.
    EXPECT_EQ(CertificatesInStore(), 3u);
}

TEST_F(OnDemandAuthoritiesTest, UnusableBundlesAreRefusedWhole)
{
    std::string pem = Pem(other);
    std::string damaged = pem;
    // Puts a '*' ten characters past the end of the BEGIN line, inside the encoded body.
    damaged[damaged.find('\n') + 10] = '*';
    std::string cut = pem.substr(0, pem.find("-----END")) + "-----END CERTIFICATE-----\n";
    // Drops 64 characters after the BEGIN line, keeping the BEGIN and END lines intact around a
    // shortened body; the expected problem is "unreadable certificate" rather than "unreadable
    // block".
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
        // rfind(prefix, 0) == 0 tests that the problem begins with the expected text.
        EXPECT_EQ(problem.rfind(row.problem, 0), 0u) << problem;
        // A good block before the bad one is not kept either: the whole bundle is refused.
        EXPECT_EQ(authorities.CertificateCount(), 0u);
    }
    OnDemandAuthorities authorities;
    std::string problem;
    // dir.File only names a path; nothing is written, so opening the file fails.
    EXPECT_FALSE(authorities.AddBundleFile(dir.File("missing.pem"), problem));
    EXPECT_EQ(problem.rfind("cannot open ", 0), 0u) << problem;
}

TEST_F(OnDemandAuthoritiesTest, HandshakesBegunBeforeTheAuthoritiesAreCompleteWaitForThem)
{
    // Real servers: `trusted` presents the server certificate issued by `first`, and `untrusted`
    // presents the one issued by `other`.
    std::unique_ptr<TestServer> trusted = StartServer(Scheme::Https, first);
    std::unique_ptr<TestServer> untrusted = StartServer(Scheme::Https, other);
    struct Row
    {
        const char* name;
        bool complete;      // else abandoned
        bool abandonAfter;  // abandoned once complete: changes nothing
        long trustedResult; // for the server whose authority the bundle holds
        long untrustedResult;
    };
    // When the authorities are abandoned, both handshakes are expected to fail with
    // X509_V_ERR_UNSPECIFIED instead of being checked against the store.
    const Row rows[] = {
        {"completed", true, false, X509_V_OK, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"completed, then abandoned", true, true, X509_V_OK, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"abandoned", false, false, X509_V_ERR_UNSPECIFIED, X509_V_ERR_UNSPECIFIED},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        SSL_CTX_free(context);
        context = SSL_CTX_new(TLS_client_method());
        // SSL_VERIFY_PEER makes a failed verification end the handshake, so Handshake returns the
        // verification error.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        // Set up before the handshakes start and destroyed only after both threads are joined, as
        // the callback needs.
        ReceivedCertificates received(context);
        OnDemandAuthorities& authorities = OnDemandAuthorities::Install(context);
        std::atomic<int> finished{0};
        long trustedResult = 0;
        long untrustedResult = 0;
        std::thread toTrusted(
            [&]
            {
                trustedResult = Handshake(context, *trusted);
                ++finished;
            });
        std::thread toUntrusted(
            [&]
            {
                untrustedResult = Handshake(context, *untrusted);
                ++finished;
            });
        // Both have the servers' certificates and would check them against an empty store now.
        EXPECT_TRUE(received.WaitFor(2));
        // Both certificates have arrived but neither handshake has finished, so both are waiting
        // in verification rather than failing against the empty store.
        EXPECT_EQ(finished, 0);
        std::string problem;
        EXPECT_TRUE(authorities.AddBundleFile(dir.Write("bundle.pem", Pem(first)), problem)) << problem;
        if (row.complete)
        {
            EXPECT_TRUE(authorities.Complete(problem)) << problem;
        }
        // Abandon after a Complete is expected to leave the results of the completed row
        // unchanged.
        if (!row.complete || row.abandonAfter)
            authorities.Abandon();
        // Both threads are joined before their results are read and before `received` is
        // destroyed.
        toTrusted.join();
        toUntrusted.join();
        EXPECT_EQ(trustedResult, row.trustedResult);
        EXPECT_EQ(untrustedResult, row.untrustedResult);
    }
}
} // namespace
