#include "updatemanager/src/network/SSLContextInitializer.h"

#include "basictools/Exception.h"
#include "basictools/FileSystemTools.h"
#include "basictools/GuardedValue.h"
#include "basictools/Log.h"
#include "basictools/Resources.h"
#include "platform/ExclusiveTempFile.h"
#include "updatemanager/src/network/CertificateHandlers.h"
#include "updatemanager/src/network/EmbeddedCaCertificates.h"
#include "updatemanager/src/network/OnDemandAuthorities.h"
#include "updatemanager/src/network/TlsText.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/PrivateKeyFactory.h>
#include <Poco/Net/SSLException.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace Poco::Brivane
{
namespace
{
using ::Brivane::Log;
using ::Brivane::Platform::ExclusiveTempFile;

constexpr char kFactoryName[] = "MyEmptyPassphraseHandler";
constexpr char kCategory[] = "init";
constexpr char kCipherList[] = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
constexpr int kVerificationDepth = 9;

constexpr auto kStoredSettingUp = TlsStored("Setting up the TLS client context");
constexpr auto kStoredWritingCa = TlsStored("Writing the certificate authorities to ");
constexpr auto kStoredCannotOpen = TlsStored("Cannot open the certificate file ");
constexpr auto kStoredFileFailed = TlsStored("Certificate file failed: ");
constexpr auto kStoredFileFailedUnknown = TlsStored("Certificate file failed");
constexpr auto kStoredContextFailed = TlsStored("TLS client context failed: ");
constexpr auto kStoredUnknownException = TlsStored("unknown exception");
constexpr auto kStoredInstalled = TlsStored("TLS client context installed");
constexpr auto kStoredSystemOnly =
    TlsStored("No folder took the certificate file: trusting the system's authorities only");
constexpr auto kStoredFilePrefix = TlsStored("brivane-ca-");

// The set-up of the default client context, once an initializer has begun it; guarded by setUpMutex.
std::mutex setUpMutex;
std::shared_future<void> setUp;

// The default client context that a set-up installed; null while none has. Never destroyed: the library may have
// been cleaned up before the last objects of the process are.
GuardedValue<Poco::Net::Context::Ptr>& InstalledContext()
{
    static auto* installed = new GuardedValue<Poco::Net::Context::Ptr>();
    return *installed;
}

// Returns once the set-up that an initializer began has ended.
void WaitForSetUp()
{
    std::shared_future<void> pending;
    {
        std::lock_guard<std::mutex> lock(setUpMutex);
        pending = setUp;
    }
    if (pending.valid())
        pending.wait();
}

// Run at the end of the process, before what the set-up uses (made before it started) is destroyed.
void WaitForSetUpAtExit()
{
    WaitForSetUp();
}

std::string Folder(const std::string& candidate)
{
    return candidate.empty() ? std::filesystem::temp_directory_path().string() : candidate;
}

// The system's bundle of authorities, where the library's default locations take it from.
std::string SystemCaFile()
{
    // Like the library, a set-user-id program does not take it from its environment.
    const char* chosen = secure_getenv(X509_get_default_cert_file_env());
    return chosen ? chosen : X509_get_default_cert_file();
}

// The client context, trusting the authorities of `caFile` (none when empty) and the system's default ones.
// The certificates are parsed when a handshake needs them, not here: the trust is the same. Call from the thread that
// sets up TLS.
Poco::Net::Context::Ptr ClientContext(const std::string& caFile)
{
    Poco::Net::Context::Params params;
    params.verificationMode = Poco::Net::Context::VERIFY_RELAXED;
    params.verificationDepth = kVerificationDepth;
    params.loadDefaultCAs = false;
    params.cipherList = kCipherList;
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, params);
    // A body cut off without a TLS close must read as an interruption, which the downloader resumes.
    SSL_CTX_set_options(context->sslContext(), SSL_OP_IGNORE_UNEXPECTED_EOF);

    auto authorities = std::make_unique<OnDemandAuthorities>();
    // The file holds the embedded certificates, which the build has read already.
    const std::vector<std::string>& embedded = GetEmbeddedCaCertificates();
    const std::vector<unsigned long> subjectHashes = GetEmbeddedCaSubjectHashes();
    for (std::size_t index = 0; index < embedded.size() && index < subjectHashes.size(); ++index)
        authorities->KnowCertificate(embedded[index], subjectHashes[index]);
    std::string problem;
    if (!caFile.empty() && !authorities->AddBundleFile(caFile, problem))
        throw Poco::Net::SSLContextException("Cannot load CA file/directory at " + caFile, problem);
    // A missing or unreadable system bundle adds nothing, as with the library's defaults.
    authorities->AddBundleFile(SystemCaFile(), problem);
    OnDemandAuthorities::Install(std::move(authorities), context->sslContext());
    return context;
}

void InstallClientContext(Poco::Net::SSLManager::PrivateKeyPassphraseHandlerPtr passphraseHandler,
                          Poco::Net::SSLManager::InvalidCertificateHandlerPtr certificateHandler,
                          Poco::Net::Context::Ptr context)
{
    Poco::Net::SSLManager::instance().initializeClient(passphraseHandler, certificateHandler, context);
    InstalledContext().Set(context);
}

std::unique_ptr<ExclusiveTempFile> OpenCaFile(const std::string& folder)
{
    try
    {
        return std::make_unique<ExclusiveTempFile>(folder, TlsText(kStoredFilePrefix));
    }
    catch (const std::system_error& error)
    {
        throw std::runtime_error(TlsText(kStoredCannotOpen) + folder + ": " + error.code().message());
    }
}

// Steps that write the file: a failure moves on to the next folder.
void WriteCaFile(ExclusiveTempFile& file)
{
    Log(kCategory, LogLevel::Debug, TlsText(kStoredWritingCa), file.Path());
    file.WriteLines(GetEmbeddedCaCertificates());
    file.Close();
}

bool TryFolder(const std::string& candidate, Poco::Net::SSLManager::PrivateKeyPassphraseHandlerPtr passphraseHandler,
               Poco::Net::SSLManager::InvalidCertificateHandlerPtr certificateHandler)
{
    std::unique_ptr<ExclusiveTempFile> file;
    try
    {
        file = OpenCaFile(Folder(candidate));
        WriteCaFile(*file);
    }
    catch (const std::exception& error)
    {
        Log(kCategory, LogLevel::Error, TlsText(kStoredFileFailed), ::Brivane::ExceptionText(error));
        return false;
    }
    catch (...)
    {
        Log(kCategory, LogLevel::Error, TlsText(kStoredFileFailedUnknown));
        return false;
    }
    try
    {
        InstallClientContext(passphraseHandler, certificateHandler, ClientContext(file->Path()));
    }
    catch (const std::exception& error)
    {
        Log(kCategory, LogLevel::Error, TlsText(kStoredContextFailed), ::Brivane::ExceptionText(error));
        return false;
    }
    catch (...)
    {
        Log(kCategory, LogLevel::Error, TlsText(kStoredContextFailed), TlsText(kStoredUnknownException));
        return false;
    }
    Log(kCategory, LogLevel::Info, TlsText(kStoredInstalled));
    return true;
}
} // namespace

std::vector<std::string> CaFileCandidateFolders()
{
    std::vector<std::string> folders = {"", ::Brivane::Resources::GetInstance()->GetResourcesFolder()};
    std::string home;
    if (GetSpecialFolder(SpecialFolder::User, home) && !home.empty() && home[0] != '~')
        folders.push_back(home);
    return folders;
}

bool InstallDefaultClientContext(const std::vector<std::string>& candidateFolders,
                                 Poco::Net::SSLManager::PrivateKeyPassphraseHandlerPtr passphraseHandler,
                                 Poco::Net::SSLManager::InvalidCertificateHandlerPtr certificateHandler)
{
    for (const std::string& candidate : candidateFolders)
    {
        if (TryFolder(candidate, passphraseHandler, certificateHandler))
            return true;
    }
    Log(kCategory, LogLevel::Error, TlsText(kStoredSystemOnly));
    try
    {
        InstallClientContext(passphraseHandler, certificateHandler, ClientContext(""));
    }
    catch (const std::exception& error)
    {
        // No default client context then: HTTPS requests fail, none goes ahead unverified.
        Log(kCategory, LogLevel::Error, TlsText(kStoredContextFailed), ::Brivane::ExceptionText(error));
    }
    return false;
}

SSLContextInitializer::SSLContextInitializer()
{
    Poco::Net::PrivateKeyFactoryMgr& factories = Poco::Net::SSLManager::instance().privateKeyFactoryMgr();
    if (factories.hasFactory(kFactoryName))
        return;
    Log(kCategory, LogLevel::Debug, TlsText(kStoredSettingUp));
    Poco::Net::SSLManager::PrivateKeyPassphraseHandlerPtr passphraseHandler = new MyEmptyPassphraseHandler(false);
    Poco::Net::SSLManager::InvalidCertificateHandlerPtr certificateHandler = new MyRejectCertificateHandler(false);
    Poco::Net::SSLManager::instance().initializeClient(passphraseHandler, certificateHandler, nullptr);
    factories.setFactory(kFactoryName, new Poco::Net::PrivateKeyFactoryImpl<MyEmptyPassphraseHandler>());
    auto install = [candidates = CaFileCandidateFolders(), passphraseHandler, certificateHandler]
    { InstallDefaultClientContext(candidates, passphraseHandler, certificateHandler); };
    std::lock_guard<std::mutex> lock(setUpMutex);
    try
    {
        std::atexit(WaitForSetUpAtExit);
        setUp = std::async(std::launch::async, install).share();
    }
    catch (const std::system_error&)
    {
        // No thread for it: the set-up runs here.
        install();
    }
}

SSLContextInitializer::~SSLContextInitializer()
{
    WaitForSetUp();
}

Poco::Net::Context::Ptr DefaultClientContext()
{
    WaitForSetUp();
    // Never the SSL manager's own: where it has none, it makes one that accepts any certificate.
    return InstalledContext().Get();
}
} // namespace Poco::Brivane
