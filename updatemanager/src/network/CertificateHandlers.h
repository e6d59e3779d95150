#pragma once

#include <Poco/Net/InvalidCertificateHandler.h>
#include <Poco/Net/PrivateKeyPassphraseHandler.h>

#include <string>

namespace Poco::Brivane
{
/// Answers every private-key passphrase request with an empty passphrase.
class MyEmptyPassphraseHandler : public Poco::Net::PrivateKeyPassphraseHandler
{
public:
    explicit MyEmptyPassphraseHandler(bool onServerSide);
    void onPrivateKeyRequested(const void* sender, std::string& privateKey) override;
};

/// Logs every certificate that fails verification and rejects it, so that the handshake fails.
class MyRejectCertificateHandler : public Poco::Net::InvalidCertificateHandler
{
public:
    explicit MyRejectCertificateHandler(bool handleErrorsOnServerSide);
    void onInvalidCertificate(const void* sender, Poco::Net::VerificationErrorArgs& errorCert) override;
};
} // namespace Poco::Brivane
