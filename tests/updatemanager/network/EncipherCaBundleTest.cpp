// The build tool that embeds the certificate authorities reads every certificate, so that a bundle the program could
// not use fails the build instead of the program's TLS set-up.

#include "tests/server/TestCertificates.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace
{
using Brivane::Testing::ChildProcess;
using Brivane::Testing::ReadWholeFile;
using Brivane::Testing::TempDir;
using Brivane::Testing::TestCertificates;

// The line that the tool writes for the subject's hash of a certificate.
std::string HashLiteral(const std::string& pem)
{
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    char literal[32];
    std::snprintf(literal, sizeof literal, "0x%lxul,",
                  X509_NAME_hash_ex(X509_get_subject_name(certificate), nullptr, nullptr, nullptr));
    X509_free(certificate);
    return literal;
}

class EncipherCaBundleTest : public testing::Test
{
protected:
    // The tool's exit status on `bundle`; its standard error goes to `errors`.
    std::optional<int> Run(const std::string& bundle)
    {
        ChildProcess tool(
            {BRIVANE_ENCIPHER_CA_BUNDLE, dir.Write("bundle.pem", bundle), dir.File("key.h"), dir.File("bundle.inc")},
            {"", errors});
        return tool.WaitFor(std::chrono::minutes(1));
    }

    TempDir dir;
    const std::string errors = dir.File("errors.txt");
    const std::string first = ReadWholeFile(TestCertificates::Generate(dir.File("first"), "First CA").caFile);
    const std::string second = ReadWholeFile(TestCertificates::Generate(dir.File("second"), "Second CA").caFile);
};

TEST_F(EncipherCaBundleTest, StoresEveryCertificateWithTheHashOfItsSubject)
{
    EXPECT_EQ(Run(first + second), 0) << ReadWholeFile(errors);
    const std::string include = ReadWholeFile(dir.File("bundle.inc"));
    const std::string hashes = include.substr(include.find("kCaSubjectHashes"));
    EXPECT_EQ(hashes.find(HashLiteral(first) + "\n    " + HashLiteral(second)), hashes.find('\n') + 5) << hashes;
}

TEST_F(EncipherCaBundleTest, RefusesABundleWithACertificateItCannotRead)
{
    std::string damaged = second;
    damaged.erase(damaged.find('\n') + 1, 65);
    EXPECT_EQ(Run(first + damaged), 1);
    EXPECT_NE(ReadWholeFile(errors).find("certificate 2 of "), std::string::npos) << ReadWholeFile(errors);
}
} // namespace
