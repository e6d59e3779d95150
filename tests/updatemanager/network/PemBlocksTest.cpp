/*
 * Checks that PemBlocks reads a text into the same blocks as OpenSSL's PEM_read_bio does, with the
 * same decoded bytes and the same way of stopping. Each reader turns the text into a list of
 * Reading entries that closes with one "end" or "unreadable" entry. The test compares the two
 * lists row by row.
 */
#include "updatemanager/src/network/PemBlocks.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Poco::Brivane::PemBlocks;

// What a reader gave for one block: "block <label> <decoded size>" with the bytes beside it, "unreadable" or "end".
struct Reading
{
    std::string what;
    std::string der;
    bool operator==(const Reading& other) const { return what == other.what && der == other.der; }
};

// Found by argument-dependent lookup, so a failed comparison prints only the summary line and not
// the raw DER bytes.
void PrintTo(const Reading& reading, std::ostream* out)
{
    *out << reading.what;
}

// The library's own reader, block by block, as the program read bundles before.
std::vector<Reading> ReadWithLibrary(const std::string& text)
{
    std::vector<Reading> readings;
    // The BIO reads the string's buffer in place, so `text` must outlive `source`; it is freed
    // before returning.
    BIO* source = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    while (true)
    {
        char* label = nullptr;
        char* headers = nullptr;
        unsigned char* der = nullptr;
        long length = 0;
        // Clearing the queue first means the last error peeked after a failure belongs to this
        // call alone.
        ERR_clear_error();
        if (PEM_read_bio(source, &label, &headers, &der, &length) != 1)
        {
            // A missing BEGIN line counts as a clean end, as for empty text or text with no
            // blocks. Any other failure, such as bad base64 or a missing END line, counts as
            // unreadable.
            bool end = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
            // Emptied so this error stays out of later OpenSSL calls in the same process.
            ERR_clear_error();
            readings.push_back({end ? "end" : "unreadable", ""});
            break;
        }
        // The decoded bytes are copied with their explicit length, because DER may contain zero
        // bytes.
        readings.push_back({"block " + std::string(label) + " " + std::to_string(length),
                            std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length))});
        // The library allocates all three buffers for each block, so `headers` must be freed even
        // though it is never read.
        OPENSSL_free(label);
        OPENSSL_free(headers);
        OPENSSL_free(der);
    }
    BIO_free(source);
    return readings;
}

// Mirrors ReadWithLibrary through PemBlocks::Read, reusing `label` and `der` for every call and
// stopping at the first result that is not a block.
std::vector<Reading> ReadInPlace(const std::string& text)
{
    std::vector<Reading> readings;
    PemBlocks blocks(text);
    std::string label;
    std::string der;
    while (true)
    {
        PemBlocks::Next next = blocks.Read(label, der);
        if (next != PemBlocks::Next::Block)
        {
            readings.push_back({next == PemBlocks::Next::End ? "end" : "unreadable", ""});
            break;
        }
        readings.push_back({"block " + label + " " + std::to_string(der.size()), der});
    }
    return readings;
}

// `body` must end with its own line feed, because the END line follows it directly.
std::string Pem(const std::string& label, const std::string& body)
{
    return "-----BEGIN " + label + "-----\n" + body + "-----END " + label + "-----\n";
}

// Base64 of "Brivane" (7 bytes, so padded), and of a longer text over two lines.
const std::string kOnePad = "QnJpdmFuZQ==\n";
const std::string kTwoLines =
    "QnJpdmFuZSB1cGRhdGVyIHRlc3QgYmxvY2sgb2Ygc29tZSBsZW5ndGgsIHNwbGl0IG92\nZXIgdHdvIGxpbmVz\n";

// Every row reads as the library reads it: the same blocks with the same bytes, and the same end.
TEST(PemBlocksTest, ReadsWhatTheLibrarysReaderReads)
{
    // If this file is absent, the row reads as empty text and the count check after the loop
    // fails.
    std::ifstream systemBundle("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
    std::ostringstream system;
    system << systemBundle.rdbuf();
    std::string crlf = Pem("CERTIFICATE", kTwoLines);
    // Puts a carriage return before each line feed. The next search starts two places on, past the
    // inserted "\r" and the handled "\n": in "ab\ncd\n" the first feed is at 2, and after
    // insertion the search resumes at 4 and finds the next one at 6.
    for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
        crlf.insert(at, "\r");
    struct Row
    {
        const char* name;
        std::string text;
    };
    const Row rows[] = {
        {"systemBundle", system.str()},
        {"empty", ""},
        {"noBlock", "some text\nand more\n"},
        {"onePadding", Pem("CERTIFICATE", kOnePad)},
        {"twoLinesAndLabels", Pem("X509 CRL", kTwoLines) + Pem("TRUSTED CERTIFICATE", kOnePad)},
        {"carriageReturns", crlf},
        {"textAroundBlocks",
         "# a comment\n" + Pem("CERTIFICATE", kOnePad) + "\nbetween\n" + Pem("CERTIFICATE", kTwoLines) + "after"},
        {"lastLineWithoutLineFeed", "-----BEGIN CERTIFICATE-----\n" + kOnePad + "-----END CERTIFICATE-----"},
        {"headerFields", Pem("CERTIFICATE", "Proc-Type: 4,CRL\n\n" + kTwoLines)},
        {"blanksInALine", Pem("CERTIFICATE", "QnJp dmFuZQ==\n")},
        {"noEndLine", "-----BEGIN CERTIFICATE-----\n" + kOnePad},
        {"endOfAnotherLabel", "-----BEGIN CERTIFICATE-----\n" + kOnePad + "-----END X509 CRL-----\n"},
        {"strayCharacter", Pem("CERTIFICATE", "QnJp*mFuZQ==\n")},
        {"paddingInTheMiddle", Pem("CERTIFICATE", "QQ==QnJpdmFuZQ==\n")},
        {"beginNotAtALineStart", " -----BEGIN CERTIFICATE-----\n" + kOnePad + "-----END CERTIFICATE-----\n"},
        {"beginLineWithMore", "-----BEGIN CERTIFICATE----- x\n" + kOnePad + "-----END CERTIFICATE-----\n"},
    };
    for (const Row& row : rows)
    {
        // Names the row in any failure reported inside this iteration.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ReadInPlace(row.text), ReadWithLibrary(row.text));
    }
    // Keeps the bundle row from agreeing trivially when the bundle is empty.
    EXPECT_GT(ReadInPlace(system.str()).size(), 100u) << "the system's bundle holds many blocks";
    // Ties both readers to a known answer, so they cannot agree on a wrong one: 12 base64
    // characters ending in "==" decode to 7 bytes.
    EXPECT_EQ(ReadInPlace(Pem("CERTIFICATE", kOnePad)).front(), (Reading{"block CERTIFICATE 7", "Brivane"}));
}
} // namespace
