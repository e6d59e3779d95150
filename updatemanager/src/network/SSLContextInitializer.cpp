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

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <condition_variable>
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

// The context that new sessions take: that of a running set-up as soon as it is made, before its authorities are all
// in, and the installed one once the set-up has ended. Never destroyed, like the installed context.
class HandOut
{
public:
    // An initializer begins the set-up: sessions wait for its context.
    void Expect()
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending = true;
    }

    void Give(Poco::Net::Context::Ptr made)
    {
        std::lock_guard<std::mutex> lock(mutex);
        context = std::move(made);
        pending = false;
        changed.notify_all();
    }

    // The context handed out, once the set-up running gave it: the one it made, then the one it installed; null before
    // any set-up and when it installed none.
    Poco::Net::Context::Ptr Take()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return !pending; });
        return context;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool pending = false;            // guarded by mutex
    Poco::Net::Context::Ptr context; // guarded by mutex
};

HandOut& ContextHandOut()
{
    static auto* handOut = new HandOut();
    return *handOut;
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

// The client context, with its certificate authorities installed but still to be added: its verifications of servers
// wait for them.
Poco::Net::Context::Ptr NewClientContext(OnDemandAuthorities*& authorities)
{
    Poco::Net::Context::Params params;
    params.verificationMode = Poco::Net::Context::VERIFY_RELAXED;
    params.verificationDepth = kVerificationDepth;
    params.loadDefaultCAs = false;
    params.cipherList = kCipherList;
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, params);
    // A body cut off without a TLS close must read as an interruption, which the downloader resumes.
    SSL_CTX_set_options(context->sslContext(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    authorities = &OnDemandAuthorities::Install(context->sslContext());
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

// The certificates of the file are the embedded ones, which the build has read already.
void KnowEmbeddedCertificates(OnDemandAuthorities& authorities)
{
    const std::vector<std::string>& embedded = GetEmbeddedCaCertificates();
    const std::vector<unsigned long> subjectHashes = GetEmbeddedCaSubjectHashes();
    for (std::size_t index = 0; index < embedded.size() && index < subjectHashes.size(); ++index)
        authorities.KnowCertificate(embedded[index], subjectHashes[index]);
}

// Writes the embedded authorities to a temporary file in the folder and adds the file to `authorities`; the file is
// removed once they have read it.
bool TryFolder(const std::string& candidate, OnDemandAuthorities& authorities)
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
    std::string problem;
    if (authorities.AddBundleFile(file->Path(), problem))
        return true;
    Log(kCategory, LogLevel::Error, TlsText(kStoredContextFailed), "Cannot load CA file/directory at ", file->Path(),
        ": ", problem);
    return false;
}

enum class Trusted
{
    EmbeddedAndSystem,
    SystemOnly,
    Nothing, // the authorities could not be completed: every verification fails
};

// Adds the embedded authorities, through the first candidate folder that takes their file, and the system's to
// `authorities`, and completes them.
Trusted AddAuthorities(const std::vector<std::string>& candidateFolders, OnDemandAuthorities& authorities)
{
    bool fromFolder = false;
    std::string problem;
    try
    {
        KnowEmbeddedCertificates(authorities);
        for (const std::string& candidate : candidateFolders)
        {
            if ((fromFolder = TryFolder(candidate, authorities)))
                break;
        }
        if (!fromFolder)
            Log(kCategory, LogLevel::Error, TlsText(kStoredSystemOnly));
        // A missing or unreadable system bundle adds nothing, as with the library's defaults.
        authorities.AddBundleFile(SystemCaFile(), problem);
        if (!authorities.Complete(problem))
        {
            Log(kCategory, LogLevel::Error, TlsText(kStoredContextFailed), problem);
            return Trusted::Nothing;
        }
    }
    catch (const std::exception& error)
    {
        authorities.Abandon();
        Log(kCategory, LogLevel::Error, TlsText(kStoredContextFailed), ::Brivane::ExceptionText(error));
        return Trusted::Nothing;
    }
    catch (...)
    {
        authorities.Abandon();
        Log(kCategory, LogLevel::Error, TlsText(kStoredContextFailed), TlsText(kStoredUnknownException));
        return Trusted::Nothing;
    }
    return fromFolder ? Trusted::EmbeddedAndSystem : Trusted::SystemOnly;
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
    // However this ends, new sessions then take the installed context, if any: none goes ahead unverified.
    struct EndOfHandOut
    {
        ~EndOfHandOut() { ContextHandOut().Give(InstalledContext().Get()); }
    } endOfHandOut;
    Poco::Net::Context::Ptr context;
    OnDemandAuthorities* authorities = nullptr;
    try
    {
        context = NewClientContext(authorities);
    }
    catch (const std::exception& error)
    {
        Log(kCategory, LogLevel::Error, TlsText(kStoredContextFailed), ::Brivane::ExceptionText(error));
        return false;
    }
    // Sessions may connect and begin their handshakes meanwhile.
    ContextHandOut().Give(context);
    Trusted trusted = AddAuthorities(candidateFolders, *authorities);
    if (trusted == Trusted::Nothing)
        return false;
    try
    {
        InstallClientContext(passphraseHandler, certificateHandler, context);
    }
    catch (const std::exception& error)
    {
        Log(kCategory, LogLevel::Error, TlsText(kStoredContextFailed), ::Brivane::ExceptionText(error));
        return false;
    }
    if (trusted == Trusted::SystemOnly)
        return false;
    Log(kCategory, LogLevel::Info, TlsText(kStoredInstalled));
    return true;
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
    ContextHandOut().Expect();
    try
    {
        // Run at the end of the process, before what the set-up uses (made before it started) is destroyed.
        std::atexit(WaitForSetUp);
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

Poco::Net::Context::Ptr SessionClientContext()
{
    return ContextHandOut().Take();
}
} // namespace Poco::Brivane
