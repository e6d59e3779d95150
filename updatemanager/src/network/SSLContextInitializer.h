#pragma once

#include <Poco/Crypto/OpenSSLInitializer.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SSLManager.h>

#include <string>
#include <vector>

namespace Poco::Brivane
{
/// Sets up TLS once per process: the empty-passphrase and rejecting certificate handlers, and the default
/// client context of POCO's SSL manager, which trusts the program's embedded certificate authorities and
/// the system's. Later initializers only hold a reference on the OpenSSL library. Construct on one thread,
/// before the first HTTPS request.
///
/// The handlers are installed at once; the context, whose certificate authorities take some milliseconds to
/// prepare, is set up on a thread of its own, so that the constructor returns at once and nothing that does not
/// speak TLS (a request to an "http://" server) waits for it. DefaultClientContext waits for it; so does the
/// destruction of every initializer, and the end of the process.
class SSLContextInitializer : public Poco::Crypto::OpenSSLInitializer
{
public:
    SSLContextInitializer();
    ~SSLContextInitializer();
    SSLContextInitializer(const SSLContextInitializer&) = delete;
    SSLContextInitializer& operator=(const SSLContextInitializer&) = delete;
};

/// The default client context that the process's set-up installed, once that set-up has ended (waiting for it, when
/// it runs); null when no initializer has set TLS up or the set-up could install none, so that no session goes
/// ahead unverified. Every HTTPS session takes its context from here. Any thread.
Poco::Net::Context::Ptr DefaultClientContext();

/// Folders to try for the temporary CA file, in order: the system's temporary folder (""), the resources
/// folder, the home folder when known.
std::vector<std::string> CaFileCandidateFolders();

/// Writes the embedded authorities to a temporary file in the first candidate folder that takes it and
/// installs the default client context from it (the file is removed after each attempt). When no folder
/// works, installs a context that trusts only the system's authorities, so that HTTPS requests are still
/// verified. Returns whether a candidate folder worked.
bool InstallDefaultClientContext(const std::vector<std::string>& candidateFolders,
                                 Poco::Net::SSLManager::PrivateKeyPassphraseHandlerPtr passphraseHandler,
                                 Poco::Net::SSLManager::InvalidCertificateHandlerPtr certificateHandler);
} // namespace Poco::Brivane
