#include "updatemanager/src/network/EmbeddedCaCertificates.h"
#include "updatemanager/src/network/SSLContextInitializer.h"

#include "tests/support/LogRecorder.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "updatemanager/src/network/CertificateHandlers.h"

#include <Poco/Crypto/X509Certificate.h>
#include <Poco/Net/SSLManager.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
using namespace Brivane::Testing;
using Poco::Net::SSLManager;

bool IsEmpty(const std::filesystem::path& folder)
{
    return std::filesystem::directory_iterator(folder) == std::filesystem::directory_iterator();
}

bool HasMessageStartingWith(const LogRecorder& log, const std::string& start)
{
    for (const std::string& message : log.Messages())
        if (message.rfind(start, 0) == 0)
            return true;
    return false;
}

// Each test runs in a process of its own, so each constructs the process's first initializer.
class TlsSetupTest : public testing::Test
{
protected:
    LogRecorder log{"init debug\ndescription debug\n"};
    TempDir temp;
    ScopedEnvironment tmpdir{"TMPDIR", temp.Path().string()};
};

TEST_F(TlsSetupTest, FirstInitializerInstallsTheContextAndRemovesItsFile)
{
    Poco::Brivane::SSLContextInitializer initializer;
    Poco::Net::Context::Ptr context = SSLManager::instance().defaultClientContext();
    ASSERT_FALSE(context.isNull());
    EXPECT_EQ(context->usage(), Poco::Net::Context::CLIENT_USE);
    // The server's name is checked after the handshake. In relaxed mode the library leaves the name of a loopback
    // server unchecked, so no test server can show a refused name.
    EXPECT_EQ(context->verificationMode(), Poco::Net::Context::VERIFY_RELAXED);
    EXPECT_TRUE(context->extendedCertificateVerificationEnabled());
    EXPECT_TRUE(IsEmpty(temp.Path()));
    EXPECT_TRUE(
        HasMessageStartingWith(log, "Writing the certificate authorities to " + temp.Path().string() + "/brivane-ca-"));
    EXPECT_TRUE(log.Has("init", LogLevel::Info, "TLS client context installed"));
    EXPECT_TRUE(log.Has("description", LogLevel::Error, "Resources Folder not yet defined"));
}

TEST_F(TlsSetupTest, SecondInitializerChangesNothing)
{
    Poco::Brivane::SSLContextInitializer first;
    Poco::Net::Context::Ptr context = SSLManager::instance().defaultClientContext();
    std::size_t linesAfterFirst = log.Lines().size();
    Poco::Brivane::SSLContextInitializer second;
    EXPECT_EQ(SSLManager::instance().defaultClientContext().get(), context.get());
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

TEST(EmbeddedCaCertificatesTest, AreStoredEnciphered)
{
    const std::string& first = Poco::Brivane::GetEmbeddedCaCertificates().front();
    std::string encodedLine = first.substr(first.find('\n') + 1, 64);
    std::string program = ReadWholeFile("/proc/self/exe");
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program.find(encodedLine), std::string::npos);
}
} // namespace
