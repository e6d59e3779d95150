#include "updatemanager/src/network/HttpRequest.h"

#include "tests/server/RefusingPort.h"
#include "tests/server/ServerSetup.h"
#include "tests/server/TestServer.h"
#include "tests/server/TrustedCertificates.h"
#include "tests/support/EndsPromptly.h"
#include "tests/support/LogRecorder.h"
#include "tests/updatemanager/network/ScopedRequestBounds.h"
#include "tests/updatemanager/network/StallingPeers.h"
#include "updatemanager/src/network/SSLContextInitializer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;
using Headers = std::map<std::string, std::string>;

// Reads the whole body the way the program's callers do; the bytes read.
std::string ReadBody(HttpRequest& request)
{
    std::ostringstream body;
    while (request.CheckResponseStream())
        request.ReadChunk(body);
    return body.str();
}

class HttpRequestTest : public testing::TestWithParam<Scheme>
{
protected:
    HttpRequestTest()
    {
        server->AddFile("Setup.dmg", PatternBytes(100000));
        server->AddFile("named", "abc", "attachment; filename=Setup.pkg");
    }

    std::string Url(const std::string& path) const { return server->BaseUrl() + path; }

    // The authority must be trusted before the first TLS set-up of the process.
    const TestCertificates& certificates = TrustedCertificates();
    LogRecorder log{"web debug\ntls debug\n"};
    Poco::Brivane::SSLContextInitializer tls;
    std::unique_ptr<TestServer> server = StartServer(GetParam(), certificates);
    HttpRequest request;
};

TEST_P(HttpRequestTest, SessionIsReusedForTheSameSchemeHostAndPort)
{
    request.Send(Url("/files/Setup.dmg"), {});
    ReadBody(request);
    request.Send(Url("/files/named"), {});
    ReadBody(request);
    EXPECT_EQ(server->Connections(), 1);

    std::unique_ptr<TestServer> other = StartServer(GetParam(), certificates);
    other->AddFile("x", "x");
    request.Send(other->BaseUrl() + "/files/x", {});
    ReadBody(request);
    EXPECT_EQ(other->Connections(), 1);
    request.Send(Url("/files/named"), {});
    ReadBody(request);
    EXPECT_EQ(server->Connections(), 2);
}

TEST_P(HttpRequestTest, RangeStartGivesThePartialAnswer)
{
    request.SetRangeStart(65536);
    request.Send(Url("/files/Setup.dmg"), {});
    ASSERT_TRUE(request.IsSuccess());
    EXPECT_EQ(request.GetStatus(), 206);
    EXPECT_EQ(request.GetContentLength(), 100000 - 65536);
    EXPECT_EQ(request.GetExpectedSize(), 100000);
    EXPECT_EQ(ReadBody(request), PatternBytes(100000).substr(65536));
    EXPECT_EQ(request.GetState(), RequestState::Complete);
    EXPECT_EQ(server->Requests().back().Header("Range"), "bytes=65536-");
}

TEST_P(HttpRequestTest, RangeAtTheEndIsAnEmptySuccess)
{
    request.SetRangeStart(100000);
    request.Send(Url("/files/Setup.dmg"), {});
    EXPECT_TRUE(request.IsSuccess());
    EXPECT_EQ(request.GetContentLength(), 0);
    EXPECT_EQ(ReadBody(request), "");
    EXPECT_EQ(request.GetState(), RequestState::Complete);

    request.SetRangeStart(150000);
    request.Send(Url("/files/Setup.dmg"), {});
    EXPECT_FALSE(request.IsSuccess());
    EXPECT_EQ(request.GetState(), RequestState::Failed);
}

TEST_P(HttpRequestTest, RangeIgnoredByTheServerStartsAtZero)
{
    server->SetFault("/files/Setup.dmg", Failing(Fault::Kind::IgnoreRange));
    request.SetRangeStart(65536);
    request.Send(Url("/files/Setup.dmg"), {});
    ASSERT_TRUE(request.IsSuccess());
    EXPECT_EQ(request.GetRangeStart(), 0);
    EXPECT_EQ(request.GetExpectedSize(), 100000);
    EXPECT_EQ(ReadBody(request), PatternBytes(100000));
}

TEST_P(HttpRequestTest, UnsatisfiableRangeAnswers)
{
    struct Row
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::int64_t rangeStart;
        bool success;
        int state;
        std::int64_t contentLength;
    };
    for (const Row& row :
         {Row{"atTheEnd", {{"Content-Range", "bytes */1000"}}, 1000, true, RequestState::None, 0},
          Row{"beforeTheEnd", {{"Content-Range", "bytes */1000"}}, 500, false, RequestState::Failed, 500},
          Row{"noSlash", {{"Content-Range", "bytes 1000"}}, 1000, false, RequestState::Failed, 5},
          Row{"letters", {{"Content-Range", "bytes */abc"}}, 1000, false, RequestState::Failed, 5},
          Row{"noContentRange", {}, 1000, false, RequestState::ConnectionFailed, 5}})
    {
        SCOPED_TRACE(row.name);
        Fault fault = Answering(416, "range");
        fault.headers = row.headers;
        server->SetFault("/files/Setup.dmg", fault);
        request.SetRangeStart(row.rangeStart);
        request.Send(Url("/files/Setup.dmg"), {});
        EXPECT_EQ(request.IsSuccess(), row.success);
        EXPECT_EQ(request.GetState(), row.state);
        EXPECT_EQ(request.GetContentLength(), row.contentLength);
    }
    EXPECT_TRUE(log.Has("web", LogLevel::Error, "Bad response header: Content-Range: bytes */abc"));
}

// The file shrank on the server: the 416 fails, and its body, which might read as an answer, never serves as the
// next request's.
TEST_P(HttpRequestTest, FileThatShrankBelowTheRangeStartFailsAndItsBodyIsNotTheNextAnswer)
{
    Fault shrank = Answering(416, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil");
    shrank.headers = {{"Content-Range", "bytes */500"}};
    shrank.times = 1;
    server->SetFault("/files/Setup.dmg", shrank);
    request.SetRangeStart(1000);
    request.Send(Url("/files/Setup.dmg"), {});
    EXPECT_FALSE(request.IsSuccess());
    EXPECT_EQ(request.GetState(), RequestState::Failed);
    EXPECT_TRUE(log.Has("web", LogLevel::Warning,
                        "Range start 1000 is past the end of the file (500 bytes): /files/Setup.dmg"));

    request.SetRangeStart(0);
    request.Send(Url("/files/Setup.dmg"), {});
    ASSERT_TRUE(request.IsSuccess());
    EXPECT_EQ(ReadBody(request), PatternBytes(100000));
    EXPECT_EQ(server->Requests().size(), 2u);
}

TEST_P(HttpRequestTest, StatusesThatAreAccepted)
{
    for (int status : {200, 201, 202, 302})
    {
        SCOPED_TRACE(status);
        server->SetFault("/files/named", Answering(status, "body"));
        request.Send(Url("/files/named"), {});
        EXPECT_TRUE(request.IsSuccess());
        EXPECT_EQ(ReadBody(request), "body");
        EXPECT_EQ(request.GetState(), RequestState::Complete);
    }
}

TEST_P(HttpRequestTest, FailedStatusLogsTheAnswer)
{
    request.Send(Url("/files/missing"), {});
    EXPECT_FALSE(request.IsSuccess());
    EXPECT_EQ(request.GetState(), RequestState::Failed);
    EXPECT_EQ(request.GetStatus(), 404);
    bool logged = false;
    for (const std::string& message : log.Messages())
        logged |= message.rfind("Request /files/missing failed,\n  response:\nHTTP/1.1 404", 0) == 0 &&
                  message.find("not found") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_P(HttpRequestTest, FaultsEndInTheirStates)
{
    struct Row
    {
        const char* name;
        Fault fault;
        int state;
        std::size_t bytes;
    };
    for (const Row& row : {Row{"closedEarly", Failing(Fault::Kind::CloseAfter, 5000), RequestState::Interrupted, 5000},
                           Row{"reset", Failing(Fault::Kind::ResetAfter, 5000), RequestState::Interrupted, 5000},
                           Row{"extraBytes", Failing(Fault::Kind::ExtraBytes, 5000), RequestState::Complete, 100000},
                           Row{"noLength", Failing(Fault::Kind::NoContentLength), RequestState::Complete, 100000}})
    {
        SCOPED_TRACE(row.name);
        server->SetFault("/files/Setup.dmg", row.fault);
        request.Send(Url("/files/Setup.dmg"), {});
        ASSERT_TRUE(request.IsSuccess());
        std::string body = ReadBody(request);
        EXPECT_EQ(request.GetState(), row.state);
        EXPECT_EQ(body.size(), row.bytes);
        EXPECT_EQ(body, PatternBytes(100000).substr(0, body.size()));
    }
}

TEST_P(HttpRequestTest, MissingContentLengthIsUnknown)
{
    server->SetFault("/files/Setup.dmg", Failing(Fault::Kind::NoContentLength));
    request.Send(Url("/files/Setup.dmg"), {});
    EXPECT_EQ(request.GetContentLength(), -1);
    EXPECT_TRUE(log.Has("web", LogLevel::Warning, "ContentLength not found in response of request /files/Setup.dmg"));
    ReadBody(request);
    EXPECT_EQ(request.GetProgress(), 0.0);
}

TEST_P(HttpRequestTest, AbortEndsAStalledTransfer)
{
    server->SetFault("/files/Setup.dmg", Failing(Fault::Kind::StallAfter, 10000));
    request.Send(Url("/files/Setup.dmg"), {});
    ASSERT_TRUE(request.IsSuccess());
    auto reader = std::async(std::launch::async, [this] { return ReadBody(request); });
    request.Abort();
    std::string body = reader.get();
    EXPECT_EQ(request.GetState(), RequestState::Interrupted);
    EXPECT_LE(body.size(), 10000u);
}

TEST_P(HttpRequestTest, ReadChunkReturnsWhatHasArrived)
{
    server->SetFault("/files/Setup.dmg", Failing(Fault::Kind::StallAfter, 100));
    request.Send(Url("/files/Setup.dmg"), {});
    ASSERT_TRUE(request.IsSuccess());
    std::ostringstream body;
    auto read = [&]
    {
        while (body.tellp() < 100 && request.CheckResponseStream())
            request.ReadChunk(body);
    };
    EXPECT_TRUE(EndsPromptly(read, [this] { request.Abort(); })) << "the read waited for a full chunk";
    EXPECT_EQ(body.str(), PatternBytes(100));
}

TEST_P(HttpRequestTest, FileExtensionFromPathOrContentDisposition)
{
    request.Send(Url("/files/Setup.dmg"), {});
    EXPECT_EQ(request.GetFileExtension(), ".dmg");
    ReadBody(request);
    request.Send(Url("/files/named"), {});
    EXPECT_EQ(request.GetFileExtension(), ".pkg");
    ReadBody(request);
}

TEST_P(HttpRequestTest, ProgressFollowsTheBytesWritten)
{
    request.Send(Url("/files/Setup.dmg"), {});
    std::ostringstream out;
    ASSERT_TRUE(request.CheckResponseStream());
    std::int64_t first = request.ReadChunk(out);
    EXPECT_GT(first, 0);
    EXPECT_LE(first, 8192);
    EXPECT_EQ(request.GetBytesWritten(), first);
    EXPECT_DOUBLE_EQ(request.GetProgress(), static_cast<double>(first) / 100000.0);
    while (request.CheckResponseStream())
        request.ReadChunk(out);
    EXPECT_DOUBLE_EQ(request.GetProgress(), 1.0);
}

TEST_P(HttpRequestTest, AnEmptyBodyIsWholeOnceRead)
{
    server->AddFile("empty", "");
    request.Send(Url("/files/empty"), {});
    EXPECT_EQ(ReadBody(request), "");
    EXPECT_EQ(request.GetState(), RequestState::Complete);
    EXPECT_DOUBLE_EQ(request.GetProgress(), 1.0);
}

TEST_P(HttpRequestTest, ProgressStartsFromTheRangeStart)
{
    request.Send(Url("/files/Setup.dmg"), {});
    ReadBody(request);
    request.Send(Url("/files/named"), {});
    EXPECT_EQ(request.GetProgress(), 0.0);
    ReadBody(request);
    request.SetRangeStart(50000);
    request.Send(Url("/files/Setup.dmg"), {});
    EXPECT_DOUBLE_EQ(request.GetProgress(), 0.5);
}

INSTANTIATE_TEST_SUITE_P(Schemes, HttpRequestTest, testing::Values(Scheme::Http, Scheme::Https),
                         [](const testing::TestParamInfo<Scheme>& info)
                         { return std::string(info.param == Scheme::Https ? "Https" : "Http"); });

class HttpRequestFailureTest : public testing::Test
{
protected:
    const TestCertificates& certificates = TrustedCertificates();
    LogRecorder log{"web debug\ntls debug\n"};
    Poco::Brivane::SSLContextInitializer tls;
    HttpRequest request;
};

TEST_F(HttpRequestFailureTest, ServerWithoutAValidCertificateIsRefusedBeforeAnyRequest)
{
    struct Row
    {
        const char* name;
        TestCertificates served;
        std::string logged; // the start of the line that tells why
    };
    const Row rows[] = {
        {"an untrusted authority", UntrustedCertificates(), "Certificate rejected: unable to get local issuer"},
        {"an expired certificate", certificates.Serving(certificates.expiredCertificateFile),
         "Certificate rejected: certificate has expired"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::size_t earlier = log.Messages().size();
        std::unique_ptr<TestServer> server = StartServer(Scheme::Https, row.served);
        server->AddFile("Setup.dmg", "x");
        request.Send(server->BaseUrl() + "/files/Setup.dmg", {});
        EXPECT_FALSE(request.IsSuccess());
        EXPECT_EQ(request.GetState(), RequestState::ConnectionFailed);
        EXPECT_TRUE(server->Requests().empty());
        const std::vector<std::string> messages = log.Messages();
        EXPECT_TRUE(std::any_of(messages.begin() + static_cast<std::ptrdiff_t>(earlier), messages.end(),
                                [&](const std::string& message) { return message.rfind(row.logged, 0) == 0; }))
            << testing::PrintToString(messages);
    }
}

TEST_F(HttpRequestFailureTest, RefusedConnectionIsLoggedWithoutThePassword)
{
    RefusingPort refusing;
    std::string url = "http://user:secret@127.0.0.1:" + std::to_string(refusing.Port()) + "/x";
    request.Send(url, {});
    EXPECT_FALSE(request.IsSuccess());
    EXPECT_EQ(request.GetState(), RequestState::ConnectionFailed);
    bool logged = false;
    for (const std::string& message : log.Messages())
    {
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        logged |= message.rfind("Error connecting to http://user@127.0.0.1:" + std::to_string(refusing.Port()) + "/x: ",
                                0) == 0;
    }
    EXPECT_TRUE(logged);
}

TEST_F(HttpRequestFailureTest, UnparsableUrlIsAConnectionFailure)
{
    request.Send("http://[::1", {});
    EXPECT_EQ(request.GetState(), RequestState::ConnectionFailed);
    EXPECT_FALSE(request.IsSuccess());
}

TEST_F(HttpRequestFailureTest, SchemeRules)
{
    TestServer server;
    server.AddFile("a.zip", "zip");
    server.Start();
    request.Send("127.0.0.1:" + std::to_string(server.Port()) + "/files/a.zip", {});
    EXPECT_TRUE(request.IsSuccess());
    EXPECT_EQ(ReadBody(request), "zip");

    std::unique_ptr<TestServer> secure = StartServer(Scheme::Https, certificates);
    secure->AddFile("a.zip", "secure zip");
    std::string url = secure->BaseUrl();
    request.Send("HTTPS" + url.substr(5) + "/files/a.zip", {});
    EXPECT_TRUE(request.IsSuccess());
    EXPECT_EQ(ReadBody(request), "secure zip");
}

TEST_F(HttpRequestFailureTest, SilentTlsServerTimesOutWithTheConnection)
{
    ScopedRequestBounds bounds(ShortWaits(500));
    HttpRequest bounded;
    SilentListener listener(false);
    auto started = std::chrono::steady_clock::now();
    bounded.Send(listener.Url("https"), {});
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(bounded.GetState(), RequestState::ConnectionFailed);
    // The handshake gets no more than the connection time-out.
    EXPECT_LT(took, std::chrono::seconds(50));
    bool logged = false;
    for (const std::string& message : log.Messages())
        logged |= message.rfind("Error connecting to " + listener.Url("https") + ": ", 0) == 0 &&
                  message.find("TLS handshake timed out") != std::string::npos;
    EXPECT_TRUE(logged);
}

// Every session that Send makes waits at most its bounds on a server that says nothing: for the answer to a request,
// and for the rest of a body; the log line names the bounds.
TEST_F(HttpRequestFailureTest, SilentServerMeetsTheSessionsBounds)
{
    ScopedRequestBounds bounds(ShortWaits(200));
    HttpRequest bounded;
    const std::string named =
        " (the session's bounds: 200 ms to connect, 200 ms for each send, 200 ms for each receive)";
    SilentListener listener(false);
    EXPECT_TRUE(EndsPromptly([&] { bounded.Send(listener.Url("http"), {}); }, [&] { bounded.Abort(); }));
    EXPECT_EQ(bounded.GetState(), RequestState::ConnectionFailed);
    EXPECT_TRUE(log.Has("web", LogLevel::Error, "Error connecting to " + listener.Url("http") + ": Timeout" + named));

    TestServer server;
    server.AddFile("Setup.dmg", PatternBytes(100000));
    server.SetFault("/files/Setup.dmg", Failing(Fault::Kind::StallAfter, 1000));
    server.Start();
    bounded.Send(server.FileUrl("Setup.dmg"), {});
    ASSERT_TRUE(bounded.IsSuccess());
    std::string body;
    EXPECT_TRUE(EndsPromptly([&] { body = ReadBody(bounded); }, [&] { bounded.Abort(); }));
    EXPECT_EQ(body, PatternBytes(1000));
    EXPECT_EQ(bounded.GetState(), RequestState::Interrupted);
    EXPECT_TRUE(log.Has("web", LogLevel::Warning, "Reading the answer failed: Timeout" + named));
}

TEST_F(HttpRequestFailureTest, ServerNameIsLookedUpSentAsTheHostAndCheckedInTheCertificate)
{
    TestNameLookups lookups;
    for (Scheme scheme : {Scheme::Http, Scheme::Https})
    {
        SCOPED_TRACE(scheme == Scheme::Https ? "https" : "http");
        std::unique_ptr<TestServer> server = StartServer(scheme, certificates);
        server->AddFile("a", "named");
        const std::string authority = "localhost:" + std::to_string(server->Port());
        request.Send((scheme == Scheme::Https ? "https://" : "http://") + authority + "/files/a", {});
        EXPECT_EQ(ReadBody(request), "named");
        ASSERT_EQ(server->Requests().size(), 1u);
        EXPECT_EQ(server->Requests().front().Header("Host"), authority);
    }
    // The certificate carries the address that the name leads to, but not the name.
    std::unique_ptr<TestServer> server = StartServer(Scheme::Https, certificates);
    server->AddFile("a", "named");
    const std::string url = "https://other.test:" + std::to_string(server->Port()) + "/files/a";
    request.Send(url, {});
    EXPECT_EQ(request.GetState(), RequestState::ConnectionFailed);
    EXPECT_TRUE(server->Requests().empty());
    EXPECT_TRUE(log.Has("web", LogLevel::Error,
                        "Error connecting to " + url +
                            ": Certificate validation error: Unacceptable certificate from other.test: application "
                            "verification failure"));
}

TEST_F(HttpRequestFailureTest, AbortEndsAWaitForTheLookupOfTheServersName)
{
    TestNameLookups lookups;
    auto aborting = std::async(std::launch::async,
                               [&]
                               {
                                   if (lookups.LookupWaiting())
                                       request.Abort();
                               });
    EXPECT_TRUE(
        EndsPromptly([&] { request.Send(TestNameLookups::StalledUrl("https"), {}); }, [&] { lookups.Release(); }));
    aborting.get();
    EXPECT_EQ(request.GetState(), RequestState::ConnectionFailed);
    EXPECT_TRUE(log.Has("web", LogLevel::Error,
                        "Error connecting to " + TestNameLookups::StalledUrl("https") +
                            ": Net Exception: the request was aborted"));
}

TEST_F(HttpRequestFailureTest, ChunkedBodies)
{
    const std::string header = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string hello = "5\r\nhello\r\n";
    struct Row
    {
        const char* name;
        std::string body;
        int state;
        std::string received;
    };
    for (const Row& row :
         {Row{"whole", hello + "6;name=value\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n", RequestState::Complete,
              "hello world"},
          Row{"leadingZeros", "0005\r\nhello\r\n0\r\n\r\n", RequestState::Complete, "hello"},
          Row{"bareLineEnds", "5\nhello\n0\n\n", RequestState::Complete, "hello"},
          Row{"noLastChunk", hello, RequestState::Interrupted, "hello"},
          Row{"cutInData", "5\r\nhel", RequestState::Interrupted, "hel"},
          Row{"sizeNotHex", hello + "zz\r\nabc\r\n0\r\n\r\n", RequestState::Interrupted, "hello"},
          Row{"sizeNegative", hello + "-3\r\nabc\r\n0\r\n\r\n", RequestState::Interrupted, "hello"},
          Row{"sizeTooLong", hello + std::string(18, 'f') + "\r\nabc\r\n", RequestState::Interrupted, "hello"},
          Row{"sizeFollowedByText", "5 x\r\nhello\r\n0\r\n\r\n", RequestState::Interrupted, ""},
          Row{"dataTooLong", "5\r\nhello!\r\n0\r\n\r\n", RequestState::Interrupted, "hello"}})
    {
        SCOPED_TRACE(row.name);
        ScriptedServer peer(header + row.body);
        std::size_t before = log.Messages().size();
        request.Send(peer.Url(), {});
        ASSERT_TRUE(request.IsSuccess());
        EXPECT_EQ(ReadBody(request), row.received);
        EXPECT_EQ(request.GetState(), row.state);
        bool logged = false;
        std::vector<std::string> messages = log.Messages();
        for (std::size_t i = before; i < messages.size(); ++i)
            logged |= messages[i].rfind("Reading the answer failed: ", 0) == 0;
        EXPECT_EQ(logged, row.state == RequestState::Interrupted);
    }
}

// After an abort the end of a body of unknown length is the abort's, not the server's: the body was cut short.
TEST_F(HttpRequestFailureTest, BodyOfUnknownLengthEndedByAnAbortIsInterrupted)
{
    const std::string sent = "{\"resources\": [";
    ScriptedServer peer("HTTP/1.1 200 OK\r\n\r\n" + sent, /*staysOpen=*/true);
    HttpRequest aborted;
    aborted.Send(peer.Url(), {});
    ASSERT_TRUE(aborted.IsSuccess());
    std::ostringstream body;
    while (body.str().size() < sent.size() && aborted.CheckResponseStream())
        aborted.ReadChunk(body);
    EXPECT_EQ(body.str(), sent);
    aborted.Abort();
    EXPECT_EQ(ReadBody(aborted), "");
    EXPECT_EQ(aborted.GetState(), RequestState::Interrupted);
}

// Sizes that would overflow where the body's end in the file is computed: refused before any body is read.
TEST_F(HttpRequestFailureTest, SizesThatDoNotFitAreRefused)
{
    struct Row
    {
        const char* name;
        std::string answer;
        std::int64_t rangeStart;
        std::string logged;
    };
    const std::string largest = "9223372036854775807";
    for (const Row& row :
         {Row{"lengthPastTheLargestFile",
              "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-2000/2001\r\nContent-Length: " + largest +
                  "\r\n\r\nabc",
              1000, "Bad response header: Content-Length: " + largest + " after the range start 1000"},
          Row{"negativeLength", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc", 0,
              "Bad response header: Content-Length: -5 after the range start 0"},
          Row{"totalPastTheLargestFile",
              "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */9223372036854775808\r\n"
              "Content-Length: 3\r\n\r\nabc",
              1000, "Bad response header: Content-Range: bytes */9223372036854775808"}})
    {
        SCOPED_TRACE(row.name);
        ScriptedServer peer(row.answer);
        request.SetRangeStart(row.rangeStart);
        request.Send(peer.Url(), {});
        EXPECT_FALSE(request.IsSuccess());
        EXPECT_EQ(request.GetState(), RequestState::Failed);
        EXPECT_FALSE(request.CheckResponseStream()) << "no body to read";
        EXPECT_TRUE(log.Has("web", LogLevel::Error, row.logged));
        EXPECT_GE(request.GetExpectedSize(), request.GetRangeStart() - 1) << "no refused length is taken";
    }
}

// A request that fails before any answer came has no length of an earlier answer to add to its own range start.
TEST_F(HttpRequestFailureTest, ExpectedSizeAfterARequestWithoutAnAnswerFits)
{
    ScriptedServer peer("HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\nabc");
    request.Send(peer.Url(), {});
    ASSERT_TRUE(request.IsSuccess());
    EXPECT_EQ(ReadBody(request), "abc");
    RefusingPort refusing;
    request.SetRangeStart(100000);
    request.Send(refusing.Url(Scheme::Http), {});
    EXPECT_EQ(request.GetState(), RequestState::ConnectionFailed);
    EXPECT_GE(request.GetExpectedSize(), request.GetRangeStart() - 1);
}

TEST_F(HttpRequestFailureTest, HeaderWithALineBreakIsRefused)
{
    TestServer server;
    server.AddFile("a", "a");
    server.Start();
    for (const Headers& headers : {Headers{{"X-Channel-Id", "staging\r\nX-Injected: 1"}}, Headers{{"X-Bad\nName", "v"}},
                                   Headers{{"X-Nul", std::string("a\0b", 3)}}})
    {
        request.Send(server.BaseUrl() + "/files/a", headers);
        EXPECT_FALSE(request.IsSuccess());
        EXPECT_EQ(request.GetState(), RequestState::Failed);
    }
    EXPECT_TRUE(server.Requests().empty());
}
struct WaitingSend
{
    const char* name;
    bool fullQueue; // the connect waits; otherwise the TLS handshake does
    const char* scheme;
};

void PrintTo(const WaitingSend& row, std::ostream* out)
{
    *out << row.name;
}

class HttpRequestAbortTest : public HttpRequestFailureTest, public testing::WithParamInterface<WaitingSend>
{
};

TEST_P(HttpRequestAbortTest, EndsAWaitingSendAtOnceAndEveryOneUntilCleared)
{
    const WaitingSend& row = GetParam();
    SilentListener listener(row.fullQueue);
    auto send = [&] { request.Send(listener.Url(row.scheme), {}); };
    auto aborting = std::async(std::launch::async,
                               [&]
                               {
                                   if (row.fullQueue ? listener.ClientConnecting() : listener.ClientConnected())
                                       request.Abort();
                               });
    EXPECT_TRUE(EndsPromptly(send, [&] { listener.Close(); }));
    aborting.get();
    EXPECT_EQ(request.GetState(), RequestState::ConnectionFailed);

    TestServer server;
    server.AddFile("Setup.dmg", "setup");
    server.Start();
    request.Send(server.FileUrl("Setup.dmg"), {});
    EXPECT_EQ(request.GetState(), RequestState::ConnectionFailed);
    EXPECT_TRUE(server.Requests().empty());
    request.ClearAbort();
    request.Send(server.FileUrl("Setup.dmg"), {});
    EXPECT_EQ(ReadBody(request), "setup");
}

INSTANTIATE_TEST_SUITE_P(Stages, HttpRequestAbortTest,
                         testing::Values(WaitingSend{"Connect", true, "http"}, WaitingSend{"TlsConnect", true, "https"},
                                         WaitingSend{"TlsHandshake", false, "https"}),
                         [](const testing::TestParamInfo<WaitingSend>& info) { return std::string(info.param.name); });
} // namespace
