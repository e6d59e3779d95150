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
/// speak TLS (a request to an "http://" server) waits for it. A new HTTPS session (SessionClientContext) waits only
/// until the context is made: it connects and begins its handshake while the authorities are read, and the
/// handshake waits for them before it checks the server's certificates. DefaultClientContext waits for the whole
/// set-up; so does the destruction of every initializer, and the end of the process.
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
/// ahead unverified. Any thread.
Poco::Net::Context::Ptr DefaultClientContext();

/// The context for a new HTTPS session: while the set-up runs, the context it made, as soon as it is made (waiting for
/// that), before its authorities are all in; else the default client context. Every HTTPS session takes its context
/// from here. Any thread.
Poco::Net::Context::Ptr SessionClientContext();

/// Folders to try for the temporary CA file, in order: the system's temporary folder (""), the resources
/// folder, the home folder when known.
std::vector<std::string> CaFileCandidateFolders();

/// Makes the default client context, hands it out to new sessions, writes the embedded authorities to a temporary
/// file in the first candidate folder that takes it and adds them from it (the file is removed after each attempt),
/// then installs the context. When no folder works, the context trusts only the system's authorities, so that HTTPS
/// requests are still verified. Returns whether a candidate folder worked.
bool InstallDefaultClientContext(const std::vector<std::string>& candidateFolders,
                                 Poco::Net::SSLManager::PrivateKeyPassphraseHandlerPtr passphraseHandler,
                                 Poco::Net::SSLManager::InvalidCertificateHandlerPtr certificateHandler);
} // namespace Poco::Brivane
