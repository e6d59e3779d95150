/*
 * Tests TestServer in-process over both HTTP and HTTPS. They check that the resources API joins
 * the stored entries of the requested SKUs and that files are served whole or from a Range start.
 * They also check that a connection lasts until the client asks to close and that every request is
 * recorded with its method, raw target, headers and connection number. Further tests check that a
 * client trusting a different authority fails the handshake and leaves no recorded request, and
 * that BaseUrl and FileUrl name the scheme and port.
 */
#include "tests/server/TestServer.h"

#include "tests/server/tests/TestClient.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/SSLException.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace
{
using Brivane::Testing::Answer;
using Brivane::Testing::Get;
using Brivane::Testing::OpenSession;
using Brivane::Testing::PatternBytes;
using Brivane::Testing::Scheme;
using Brivane::Testing::SchemeName;
using Brivane::Testing::StartServer;
using Brivane::Testing::TempDir;
using Brivane::Testing::TestServer;
using Brivane::Testing::TrustedCertificates;
using Brivane::Testing::UntrustedCertificates;

// Each instance starts a fresh server for its scheme; the session is declared second, so the
// server exists when its port is read.
class TestServerTest : public testing::TestWithParam<Scheme>
{
protected:
    std::unique_ptr<TestServer> server = StartServer(GetParam());
    std::unique_ptr<Poco::Net::HTTPClientSession> session = OpenSession(server->Port(), GetParam());
};

TEST_P(TestServerTest, ResourcesAnswerHoldsTheEntriesOfKnownSkusInRequestOrder)
{
    // Entries are stored per category and SKU; C's text is not valid JSON.
    server->AddResourceEntry("soft", "A", R"({"product_sku":"A"})");
    server->AddResourceEntry("soft", "B", R"({"product_sku":"B"})");
    server->AddResourceEntry("soft", "C", R"({"product_sku": broken)");
    server->AddResourceEntry("game", "G", R"({"product_sku":"G"})");

    // "%3B" decodes to ';', so the first target asks for B, ZZZ and A: the unknown ZZZ is dropped
    // and the order follows the request. The platform segment and architecture vary without
    // changing the answer. G lives under "game", not "soft", and C's broken text is pasted in
    // unchanged.
    const struct
    {
        std::string target;
        std::string body;
    } cases[] = {
        {"/api/resources/soft/B%3BZZZ%3BA/mac/latest?architecture=intel",
         R"({"resources":[{"product_sku":"B"},{"product_sku":"A"}]})"},
        {"/api/resources/soft/A;B/macARM/latest?architecture=ARM",
         R"({"resources":[{"product_sku":"A"},{"product_sku":"B"}]})"},
        {"/api/resources/soft/A/latest", R"({"resources":[{"product_sku":"A"}]})"},
        {"/api/resources/soft/ZZZ/mac/latest", R"({"resources":[]})"},
        {"/api/resources/soft/G/mac/latest", R"({"resources":[]})"},
        {"/api/resources/soft/C/mac/latest", R"({"resources":[{"product_sku": broken]})"},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.target);
        Answer answer = Get(*session, row.target);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.fields.get("Content-Type", ""), "application/json");
        EXPECT_EQ(answer.body, row.body);
    }
}

TEST_P(TestServerTest, RefusesWhatItDoesNotServe)
{
    server->AddFile("a.bin", "abc");
    // The cases cover an unknown path, a missing file, an empty file name, "earliest" instead of
    // "latest" and a missing SKU segment, all 404. "%zz" is not a valid escape, giving 400, and
    // DELETE gives 405.
    const struct
    {
        std::string method;
        std::string target;
        int status;
    } cases[] = {
        {"GET", "/", 404},
        {"GET", "/files/missing.bin", 404},
        {"GET", "/files/", 404},
        {"GET", "/api/resources/soft/A/mac/earliest", 404},
        {"GET", "/api/resources/soft/latest", 404},
        {"GET", "/files/a%zz", 400},
        {"DELETE", "/files/a.bin", 405},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.method + " " + row.target);
        // A hand-built request sends the target unchanged and allows a method other than GET.
        Poco::Net::HTTPRequest request(row.method, row.target, Poco::Net::HTTPMessage::HTTP_1_1);
        session->sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::string body;
        Poco::StreamCopier::copyToString(session->receiveResponse(response), body);
        EXPECT_EQ(response.getStatus(), row.status);
        // Every refusal still carries a body.
        EXPECT_FALSE(body.empty());
    }
}

TEST_P(TestServerTest, ServesFilesWholeAndFromARangeStart)
{
    TempDir dir;
    // 70000 bytes is more than 65536, so the range start 65536 falls inside the memory file.
    const std::string memoryText = PatternBytes(70000);
    // 3 * 1024 * 1024 + 17 = 3145745 bytes.
    const std::string diskText = PatternBytes(3 * 1024 * 1024 + 17); // several pieces of the writer
    std::ofstream(dir.File("disk.bin"), std::ios::binary) << diskText;
    // The space in the name checks URL encoding. Only this file has a disposition, so for disk.bin
    // the header is absent and reads as "".
    server->AddFile("Setup 1.0.dmg", memoryText, "attachment; filename=Setup.pkg");
    server->AddFileFromDisk("disk.bin", dir.File("disk.bin"));

    const struct
    {
        std::string name;
        const std::string& text;
        std::string disposition;
    } files[] = {{"Setup 1.0.dmg", memoryText, "attachment; filename=Setup.pkg"}, {"disk.bin", diskText, ""}};
    for (const auto& file : files)
    {
        // FileUrl gives a full URL; getPathEtc keeps the encoded path as the request target.
        const std::string target = Poco::URI(server->FileUrl(file.name)).getPathEtc();
        const std::string size = std::to_string(file.text.size());
        const std::string last = std::to_string(file.text.size() - 1);
        const struct
        {
            std::string range;
            int status;
            std::string contentRange;
            std::string body;
        } cases[] = {
            {"", 200, "", file.text},
            {"bytes=0-", 206, "bytes 0-" + last + "/" + size, file.text},
            {"bytes=65536-", 206, "bytes 65536-" + last + "/" + size, file.text.substr(65536)},
            {"bytes=" + last + "-", 206, "bytes " + last + "-" + last + "/" + size,
             file.text.substr(file.text.size() - 1)},
            {"bytes=" + size + "-", 416, "bytes */" + size, ""},
            {"bytes=" + size + "000-", 416, "bytes */" + size, ""},
        };
        for (const auto& row : cases)
        {
            SCOPED_TRACE(target + " Range: " + row.range);
            Answer answer = row.range.empty() ? Get(*session, target) : Get(*session, target, {{"Range", row.range}});
            EXPECT_EQ(answer.status, row.status);
            EXPECT_EQ(answer.fields.get("Content-Length", ""), std::to_string(row.body.size()));
            EXPECT_EQ(answer.fields.get("Content-Range", ""), row.contentRange);
            EXPECT_EQ(answer.fields.get("Content-Disposition", ""), file.disposition);
            // EXPECT_TRUE instead of EXPECT_EQ keeps a multi-megabyte body out of the failure
            // message.
            EXPECT_TRUE(answer.body == row.body) << "body of " << answer.body.size() << " bytes differs";
        }
    }
}

TEST_P(TestServerTest, KeepsTheConnectionUntilTheClientAsksToClose)
{
    server->AddFile("a.bin", "abc");
    // An ordinary answer carries no Connection header.
    EXPECT_EQ(Get(*session, "/files/a.bin").fields.get("Connection", ""), "");
    Get(*session, "/files/a.bin");
    Answer closing = Get(*session, "/files/a.bin", {{"Connection", "close"}});
    EXPECT_EQ(closing.fields.get("Connection", ""), "close");
    // The previous answer closed the connection, so this request travels on a second one:
    // connection numbers 1, 1, 1, 2.
    Get(*session, "/files/a.bin");

    std::vector<int> connections;
    for (const auto& request : server->Requests())
        connections.push_back(request.connection);
    EXPECT_EQ(connections, (std::vector<int>{1, 1, 1, 2}));
    EXPECT_EQ(server->Connections(), 2);
}

TEST_P(TestServerTest, RecordsEachRequestAsReceived)
{
    // The target is recorded as received, still percent-encoded.
    const std::string target = "/api/resources/soft/A%3BB/mac/latest?architecture=intel";
    Get(*session, target, {{"X-Brivane-Channel", "staging"}});

    std::vector<Brivane::Testing::RecordedRequest> requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, target);
    // Header looks names up regardless of case, while the headers list keeps the spelling the
    // client sent.
    EXPECT_EQ(requests[0].Header("x-brivane-channel"), "staging");
    EXPECT_EQ(requests[0].Header("Host"), "127.0.0.1:" + std::to_string(server->Port()));
    EXPECT_EQ(requests[0].Header("X-Absent"), "");
    EXPECT_NE(std::find(requests[0].headers.begin(), requests[0].headers.end(),
                        std::make_pair(std::string("X-Brivane-Channel"), std::string("staging"))),
              requests[0].headers.end());
    EXPECT_EQ(requests[0].connection, 1);
}

// Test names end with the scheme name.
INSTANTIATE_TEST_SUITE_P(Schemes, TestServerTest, testing::Values(Scheme::Http, Scheme::Https),
                         [](const testing::TestParamInfo<Scheme>& info) { return SchemeName(info.param); });

TEST(TestServerTlsTest, ClientsTrustOnlyTheAuthorityOfTheServerCertificate)
{
    // The server presents the untrusted set, so only a client given that set's CA completes the
    // handshake.
    std::unique_ptr<TestServer> server = StartServer(Scheme::Https, UntrustedCertificates());
    server->AddFile("a.bin", "abc");

    auto refusing = OpenSession(server->Port(), Scheme::Https, TrustedCertificates().caFile);
    EXPECT_THROW(Get(*refusing, "/files/a.bin"), Poco::Net::SSLException);
    // The handshake fails before any request is read, so nothing is recorded.
    EXPECT_TRUE(server->Requests().empty());

    auto trusting = OpenSession(server->Port(), Scheme::Https, UntrustedCertificates().caFile);
    EXPECT_EQ(Get(*trusting, "/files/a.bin").body, "abc");
    EXPECT_EQ(server->Requests().size(), 1u);
}

TEST(TestServerUrlTest, UrlsNameSchemeAndPort)
{
    const struct
    {
        Scheme scheme;
        std::string prefix;
    } cases[] = {{Scheme::Http, "http://127.0.0.1:"}, {Scheme::Https, "https://127.0.0.1:"}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.prefix);
        std::unique_ptr<TestServer> server = StartServer(row.scheme);
        EXPECT_EQ(server->BaseUrl(), row.prefix + std::to_string(server->Port()));
        // A space becomes %20 and ';' becomes %3B.
        EXPECT_EQ(server->FileUrl("a b;c.dmg"), server->BaseUrl() + "/files/a%20b%3Bc.dmg");
    }
}
} // namespace
