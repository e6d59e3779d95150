#include "updatemanager/src/network/EmbeddedCaCertificates.h"
#include "updatemanager/src/network/SSLContextInitializer.h"

#include "tests/server/ServerSetup.h"
#include "tests/server/TrustedCertificates.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "updatemanager/src/network/CertificateHandlers.h"
#include "updatemanager/src/network/HttpRequest.h"

#include <Poco/Crypto/X509Certificate.h>
#include <Poco/Net/SSLManager.h>
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

namespace
{
using namespace Brivane::Testing;
using Poco::Net::SSLManager;

bool IsEmpty(const std::filesystem::path& folder)
{
    return std::filesystem::directory_iterator(folder) == std::filesystem::directory_iterator();
}

// Whether a temporary certificate file of the set-up is in the folder (beside what else the test program keeps there).
bool HoldsCertificateFile(const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        if (entry.path().filename().string().rfind("brivane-ca-", 0) == 0)
            return true;
    }
    return false;
}

X509* ReadCertificate(const std::string& pem)
{
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    return certificate;
}

bool HasMessageStartingWith(const LogRecorder& log, const std::string& start)
{
    for (const std::string& message : log.Messages())
        if (message.rfind(start, 0) == 0)
            return true;
    return false;
}

class TlsSetupTest : public testing::Test
{
protected:
    // A set-up that an earlier test's initializer started has ended before a test installs a context of its own.
    TlsSetupTest() { Poco::Brivane::DefaultClientContext(); }

    // The context these tests install stays the process's: it must trust the test servers' authority, which it
    // does only when that is trusted before the first TLS set-up of the process, as the other tests here need.
    const TestCertificates& certificates = TrustedCertificates();
    LogRecorder log{"init debug\ndescription debug\n"};
    TempDir temp;
    ScopedEnvironment tmpdir{"TMPDIR", temp.Path().string()};
};

// Records each check that does not hold.
using Check = std::function<void(bool holds, const std::string& what)>;

// Runs `checks` and ends the process: status 0 when all hold, else 1 with a line on standard error for each check
// that failed (standard output goes to the log then).
[[noreturn]] void RunChecksAndExit(void (*checks)(const Check&))
{
    std::string failed;
    checks(
        [&](bool holds, const std::string& what)
        {
            if (!holds)
                failed += "not so: " + what + "\n";
        });
    std::fputs(failed.c_str(), stderr);
    std::exit(failed.empty() ? 0 : 1);
}

// The other tests of this program set TLS up before a test when they share its process, so what the process's first
// initializer does is checked in a process of its own, started afresh from the program.
void ExpectInAFreshProcess(void (*checks)(const Check&))
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunChecksAndExit(checks), testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

void CheckTheFirstInitializer(const Check& check)
{
    LogRecorder log{"init debug\ndescription debug\n"};
    TempDir temp;
    ScopedEnvironment tmpdir{"TMPDIR", temp.Path().string()};
    check(Poco::Brivane::DefaultClientContext().isNull(), "no context before an initializer sets TLS up");
    Poco::Brivane::SSLContextInitializer initializer;
    Poco::Net::Context::Ptr context = Poco::Brivane::DefaultClientContext();
    check(!context.isNull(), "a default client context is installed");
    if (!context.isNull())
    {
        check(context->usage() == Poco::Net::Context::CLIENT_USE, "the context is for clients");
        // The server's name is checked after the handshake. In relaxed mode the library leaves the name of a
        // loopback server unchecked, so no test server can show a refused name.
        check(context->verificationMode() == Poco::Net::Context::VERIFY_RELAXED, "relaxed verification");
        check(context->extendedCertificateVerificationEnabled(), "extended certificate verification");
    }
    check(IsEmpty(temp.Path()), "the certificate file is removed");
    check(
        HasMessageStartingWith(log, "Writing the certificate authorities to " + temp.Path().string() + "/brivane-ca-"),
        "the file is written in the temporary folder");
    check(log.Has("init", LogLevel::Info, "TLS client context installed"), "the installation is logged");
    check(log.Has("description", LogLevel::Error, "Resources Folder not yet defined"),
          "the missing resources folder is logged");
}

TEST(TlsFirstSetupTest, FirstInitializerInstallsTheContextAndRemovesItsFile)
{
    ExpectInAFreshProcess(CheckTheFirstInitializer);
}

// Where the SSL manager has no default client context (as when every attempt of the set-up failed), a session must
// not get the one that the library then makes by itself, which accepts any certificate.
void CheckThatNoSessionGetsTheLibrarysOwnContext(const Check& check)
{
    LogRecorder log{"init debug\n"};
    TempDir temp;
    ScopedEnvironment tmpdir{"TMPDIR", temp.Path().string()};
    Poco::Brivane::SSLContextInitializer initializer;
    Poco::Net::Context::Ptr installed = Poco::Brivane::DefaultClientContext();
    SSLManager::instance().initializeClient(SSLManager::instance().clientPassphraseHandler(),
                                            SSLManager::instance().clientCertificateHandler(), nullptr);
    Poco::Net::Context::Ptr context = Poco::Brivane::DefaultClientContext();
    check(context.isNull() || context.get() == installed.get(), "a session gets only a context that the set-up made");
    check(dynamic_cast<Poco::Brivane::MyRejectCertificateHandler*>(
              SSLManager::instance().clientCertificateHandler().get()) != nullptr,
          "an invalid certificate is still rejected");
}

TEST(TlsFirstSetupTest, NoSessionGetsTheLibrarysOwnContext)
{
    ExpectInAFreshProcess(CheckThatNoSessionGetsTheLibrarysOwnContext);
}

// The first HTTPS session may start on another thread while the set-up runs, and other initializers may come and go
// meanwhile: the session waits for the context and gets its answer.
void CheckTheSetUpBesideTheFirstSessionAndOtherInitializers(const Check& check)
{
    TempDir temp;
    ScopedEnvironment tmpdir{"TMPDIR", temp.Path().string()};
    std::unique_ptr<TestServer> server = StartServer(Scheme::Https, TrustedCertificates());
    server->AddFile("a", "hello");
    auto first = std::make_unique<Poco::Brivane::SSLContextInitializer>();
    std::string body;
    std::thread session(
        [&]
        {
            Brivane::UpdateManager::HttpRequest request;
            request.Send(server->BaseUrl() + "/files/a", {});
            std::ostringstream out;
            while (request.CheckResponseStream())
                request.ReadChunk(out);
            body = out.str();
        });
    {
        Poco::Brivane::SSLContextInitializer second;
    }
    first.reset();
    session.join();
    check(body == "hello", "the first session gets its answer");
    check(!HoldsCertificateFile(temp.Path()), "the certificate file is removed");
}

TEST(TlsFirstSetupTest, SetUpBesideTheFirstSessionAndOtherInitializers)
{
    ExpectInAFreshProcess(CheckTheSetUpBesideTheFirstSessionAndOtherInitializers);
}

// A session that begins with the set-up connects while the authorities are read, and still verifies its server.
void CheckThatASessionBesideTheSetUpRefusesAnUntrustedServer(const Check& check)
{
    TempDir temp;
    ScopedEnvironment tmpdir{"TMPDIR", temp.Path().string()};
    TrustedCertificates();
    std::unique_ptr<TestServer> server = StartServer(Scheme::Https, UntrustedCertificates());
    server->AddFile("a", "hello");
    Poco::Brivane::SSLContextInitializer initializer;
    Brivane::UpdateManager::HttpRequest request;
    request.Send(server->BaseUrl() + "/files/a", {});
    check(request.GetState() == Brivane::UpdateManager::RequestState::ConnectionFailed && !request.IsSuccess(),
          "the untrusted server is refused");
}

TEST(TlsFirstSetupTest, ASessionBesideTheSetUpRefusesAnUntrustedServer)
{
    ExpectInAFreshProcess(CheckThatASessionBesideTheSetUpRefusesAnUntrustedServer);
}

// The process may end while the set-up runs (the initializer is never destroyed here): its end waits for the set-up,
// which removes its certificate file, instead of ending the library under it.
void EndTheProcessWhileTheSetUpRuns(const Check&)
{
    static const Poco::Brivane::SSLContextInitializer* kept = new Poco::Brivane::SSLContextInitializer();
    (void)kept;
}

TEST(TlsFirstSetupTest, TheProcessEndsCleanlyWhileTheSetUpRuns)
{
    TempDir temp;
    ScopedEnvironment tmpdir{"TMPDIR", temp.Path().string()};
    ExpectInAFreshProcess(EndTheProcessWhileTheSetUpRuns);
    EXPECT_FALSE(HoldsCertificateFile(temp.Path()));
}

TEST_F(TlsSetupTest, SecondInitializerChangesNothing)
{
    Poco::Brivane::SSLContextInitializer first;
    Poco::Net::Context::Ptr context = Poco::Brivane::DefaultClientContext();
    std::size_t linesAfterFirst = log.Lines().size();
    Poco::Brivane::SSLContextInitializer second;
    EXPECT_EQ(Poco::Brivane::DefaultClientContext().get(), context.get());
    EXPECT_EQ(log.Lines().size(), linesAfterFirst);
}

TEST_F(TlsSetupTest, UnusableFolderMovesOnToTheNext)
{
    TempDir usable;
    bool installed = Poco::Brivane::InstallDefaultClientContext({"/nonexistent-folder", usable.Path().string()},
                                                                new Poco::Brivane::MyEmptyPassphraseHandler(false),
                                                                new Poco::Brivane::MyRejectCertificateHandler(false));
    EXPECT_TRUE(installed);
    EXPECT_TRUE(
        log.Has("init", LogLevel::Error,
                "Certificate file failed: Cannot open the certificate file /nonexistent-folder: No such file or "
                "directory"));
    EXPECT_TRUE(IsEmpty(usable.Path()));
    EXPECT_FALSE(SSLManager::instance().defaultClientContext().isNull());
}

TEST_F(TlsSetupTest, NoUsableFolderStillVerifiesWithTheSystemAuthorities)
{
    bool installed = Poco::Brivane::InstallDefaultClientContext({"/nonexistent-folder"},
                                                                new Poco::Brivane::MyEmptyPassphraseHandler(false),
                                                                new Poco::Brivane::MyRejectCertificateHandler(false));
    EXPECT_FALSE(installed);
    Poco::Net::Context::Ptr context = SSLManager::instance().defaultClientContext();
    ASSERT_FALSE(context.isNull());
    EXPECT_EQ(context->verificationMode(), Poco::Net::Context::VERIFY_RELAXED);
    EXPECT_TRUE(HasMessageStartingWith(log, "No folder took the certificate file"));
}

// The embedded authorities are found by the hash of their subject that the build computed, without the system's
// folder, which holds them too.
TEST_F(TlsSetupTest, TheContextFindsEveryEmbeddedAuthorityBySubject)
{
    TempDir usable;
    TempDir noFolder;
    ScopedEnvironment certificateFolder{"SSL_CERT_DIR", noFolder.Path().string()};
    ASSERT_TRUE(Poco::Brivane::InstallDefaultClientContext({usable.Path().string()},
                                                           new Poco::Brivane::MyEmptyPassphraseHandler(false),
                                                           new Poco::Brivane::MyRejectCertificateHandler(false)));
    X509_STORE* store = SSL_CTX_get_cert_store(SSLManager::instance().defaultClientContext()->sslContext());
    X509_STORE_CTX* lookup = X509_STORE_CTX_new();
    ASSERT_EQ(X509_STORE_CTX_init(lookup, store, nullptr, nullptr), 1);
    std::size_t found = 0;
    for (const std::string& pem : Poco::Brivane::GetEmbeddedCaCertificates())
    {
        X509* certificate = ReadCertificate(pem);
        ASSERT_NE(certificate, nullptr);
        X509_OBJECT* byName =
            X509_STORE_CTX_get_obj_by_subject(lookup, X509_LU_X509, X509_get_subject_name(certificate));
        X509_OBJECT* wanted = X509_OBJECT_new();
        X509_OBJECT_set1_X509(wanted, certificate);
        found += byName && X509_OBJECT_retrieve_match(X509_STORE_get0_objects(store), wanted);
        X509_OBJECT_free(wanted);
        X509_OBJECT_free(byName);
        X509_free(certificate);
    }
    X509_STORE_CTX_free(lookup);
    EXPECT_EQ(found, Poco::Brivane::GetEmbeddedCaCertificates().size());
}

TEST(EmbeddedCaCertificatesTest, AreTheBuildMachinesAuthorities)
{
    const std::vector<std::string>& certificates = Poco::Brivane::GetEmbeddedCaCertificates();
    std::ifstream bundle("/etc/ssl/certs/ca-certificates.crt");
    std::string line;
    std::size_t inBundle = 0;
    while (std::getline(bundle, line))
        inBundle += line == "-----BEGIN CERTIFICATE-----";
    EXPECT_EQ(certificates.size(), inBundle);
    for (const std::string& pem : certificates)
    {
        std::istringstream in(pem);
        EXPECT_NO_THROW(Poco::Crypto::X509Certificate certificate(in));
    }
}

TEST(EmbeddedCaCertificatesTest, SubjectHashesAreTheLibrarysOwn)
{
    const std::vector<std::string>& certificates = Poco::Brivane::GetEmbeddedCaCertificates();
    const std::vector<unsigned long> subjectHashes = Poco::Brivane::GetEmbeddedCaSubjectHashes();
    ASSERT_EQ(subjectHashes.size(), certificates.size());
    for (std::size_t index = 0; index < certificates.size(); ++index)
    {
        X509* certificate = ReadCertificate(certificates[index]);
        ASSERT_NE(certificate, nullptr) << index;
        EXPECT_EQ(subjectHashes[index],
                  X509_NAME_hash_ex(X509_get_subject_name(certificate), nullptr, nullptr, nullptr))
            << index;
        X509_free(certificate);
    }
}

TEST(EmbeddedCaCertificatesTest, AreStoredEnciphered)
{
    const std::string& first = Poco::Brivane::GetEmbeddedCaCertificates().front();
    std::string encodedLine = first.substr(first.find('\n') + 1, 64);
    std::string program = ReadWholeFile("/proc/self/exe");
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program.find(encodedLine), std::string::npos);
}
} // namespace
