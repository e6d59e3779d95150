#pragma once

#include "tests/server/TestCertificates.h"

namespace Brivane::Testing
{
/// Test certificates made once per test program when first asked for, in a folder that lasts as long as
/// the program. The process trusts the first authority through SSL_CERT_FILE, which the first call sets:
/// call it before anything sets up TLS. Nothing trusts the second authority.
const TestCertificates& TrustedCertificates();
const TestCertificates& UntrustedCertificates();
} // namespace Brivane::Testing
