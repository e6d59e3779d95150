/*
 * Runs every fault kind against a served 8 MiB pattern file over both HTTP and HTTPS. For each one
 * it compares what RawExchange sees (status, Content-Length, body bytes and how the stream ended)
 * with the row's expectation. It then checks that the same request, sent again, gets the normal
 * answer. Two more tests check that a Slow fault takes the time its rate gives and that Stop ends
 * stalled and endless transfers; each test starts its own server through StartServer.
 */
#include "tests/server/TestServer.h"

#include "tests/server/tests/TestClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <tuple>

namespace
{
using Brivane::Testing::Fault;
using Brivane::Testing::FaultKindName;
using Brivane::Testing::PatternBytes;
using Brivane::Testing::RawExchange;
using Brivane::Testing::Scheme;
using Brivane::Testing::SchemeName;
using Brivane::Testing::StartServer;
using Brivane::Testing::TestServer;
using End = RawExchange::End;

const std::string path = "/files/data.bin";
constexpr std::size_t fileSize = 8 << 20;
// A ranged request asks from 5 MiB onward, so its 206 body is the last 3 MiB of the file, 3145728
// bytes.
constexpr std::size_t rangeStart = 5 << 20;
// More than the socket buffers hold, so the reset comes while bytes are still queued: they must arrive first.
constexpr std::size_t resetAfter = 6 << 20;
const std::string range = "bytes=" + std::to_string(rangeStart) + "-";
// Only the Endless row reaches this limit; the longest body among the rows that end by themselves
// is ExtraBytes, at 8 MiB plus 500 bytes.
constexpr std::uint64_t readLimit = 2 * fileSize; // where the read of an endless body stops

const std::string& FileBytes()
{
    // Built on first use and shared by every case and both schemes, so the 8 MiB pattern is made
    // only once.
    static const std::string bytes = PatternBytes(fileSize);
    return bytes;
}

struct FaultCase
{
    std::string name;
    Fault fault;
    // When set, both exchanges send the header Range: bytes=5242880-.
    bool withRange;
    int status;
    std::string contentLength; // "" when the header has none
    std::string (*body)();     // what arrives, up to the read limit for an endless body; made when needed
    End end;
};

void PrintTo(const FaultCase& row, std::ostream* out)
{
    *out << row.name;
}

// times 1 makes the fault apply to a single request, which is what lets the second exchange in the
// test get the normal answer.
Fault Make(Fault::Kind kind, std::uint64_t bytes = 0)
{
    Fault fault;
    fault.kind = kind;
    fault.bytes = bytes;
    fault.times = 1;
    return fault;
}

Fault Status(int status, const std::string& body)
{
    Fault fault = Make(Fault::Kind::Status);
    fault.status = status;
    fault.body = body;
    return fault;
}

const std::string size = std::to_string(fileSize);

// ExtraBytes keeps Content-Length at the file size but sends 500 zero bytes beyond it. Status
// sends a 9-byte body with Content-Length 9. Endless and NoContentLength send no Content-Length.
// Slow at 64 MiB a second needs at least 125 ms for the file.
const FaultCase faultCases[] = {
    {"CloseAfter", Make(Fault::Kind::CloseAfter, 1000), false, 200, size, [] { return FileBytes().substr(0, 1000); },
     End::Closed},
    {"CloseAfterInRange", Make(Fault::Kind::CloseAfter, 1000), true, 206, std::to_string(fileSize - rangeStart),
     [] { return FileBytes().substr(rangeStart, 1000); }, End::Closed},
    {"ResetAfter", Make(Fault::Kind::ResetAfter, resetAfter), false, 200, size,
     [] { return FileBytes().substr(0, resetAfter); }, End::Broken},
    {"ExtraBytes", Make(Fault::Kind::ExtraBytes, 500), false, 200, size,
     [] { return FileBytes() + std::string(500, '\0'); }, End::Closed},
    {"Endless", Make(Fault::Kind::Endless), false, 200, "", [] { return std::string(readLimit, '\0'); }, End::Open},
    {"IgnoreRange", Make(Fault::Kind::IgnoreRange), true, 200, size, [] { return FileBytes(); }, End::Closed},
    {"NoContentLength", Make(Fault::Kind::NoContentLength), false, 200, "", [] { return FileBytes(); }, End::Closed},
    {"Status", Status(503, "try later"), false, 503, "9", [] { return std::string("try later"); }, End::Closed},
    {"Slow", Make(Fault::Kind::Slow, 64 << 20), false, 200, size, [] { return FileBytes(); }, End::Closed},
};

// The parameters cross both schemes with the nine fault rows, giving 18 tests.
class TestServerFaultTest : public testing::TestWithParam<std::tuple<Scheme, FaultCase>>
{
};

// The fault applies once (times 1); the same request then gets the normal answer, so the server survived it.
TEST_P(TestServerFaultTest, ClientSeesTheFaultOnceThenTheNormalAnswer)
{
    const auto& [scheme, row] = GetParam();
    std::unique_ptr<TestServer> server = StartServer(scheme);
    server->AddFile("data.bin", FileBytes());
    server->SetFault(path, row.fault);
    const std::string requestedRange = row.withRange ? range : "";

    RawExchange faulty(*server, scheme, path, requestedRange);
    faulty.Read(readLimit);
    EXPECT_EQ(faulty.Status(), row.status);
    EXPECT_EQ(faulty.Field("Content-Length"), row.contentLength);
    const std::string body = row.body();
    // The sizes are compared separately and the body check carries its own message, so a failure
    // prints two numbers instead of megabytes of bytes.
    EXPECT_EQ(faulty.Body().size(), body.size());
    EXPECT_TRUE(faulty.Body() == body) << "the body differs";
    // Broken is expected only after ResetAfter, which still has to deliver all 6 MiB before the
    // reset; Open is expected only for Endless, whose read stopped at the limit.
    EXPECT_EQ(faulty.Ended(), row.end);

    RawExchange normal(*server, scheme, path, requestedRange);
    // With no limit, the read runs until the stream ends, which Connection: close makes the server
    // do.
    normal.Read();
    EXPECT_EQ(normal.Status(), row.withRange ? 206 : 200);
    EXPECT_TRUE(normal.Body() == (row.withRange ? FileBytes().substr(rangeStart) : FileBytes()));
    EXPECT_EQ(normal.Ended(), End::Closed);
}

// Each test name joins the scheme's name and the row's name, so a failure shows which scheme and
// which fault it came from.
INSTANTIATE_TEST_SUITE_P(Faults, TestServerFaultTest,
                         testing::Combine(testing::Values(Scheme::Http, Scheme::Https), testing::ValuesIn(faultCases)),
                         [](const testing::TestParamInfo<std::tuple<Scheme, FaultCase>>& info)
                         { return SchemeName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name; });

// 8 MiB at 16 MiB a second: half a second at the least, however busy the machine.
TEST(TestServerSlowTest, BodyTakesTheTimeItsRateGives)
{
    std::unique_ptr<TestServer> server = StartServer(Scheme::Http);
    server->AddFile("data.bin", FileBytes());
    server->SetFault(path, Make(Fault::Kind::Slow, 16 << 20));

    const auto start = std::chrono::steady_clock::now();
    RawExchange exchange(*server, Scheme::Http, path);
    exchange.Read();
    // 450 ms leaves 50 ms of slack below the half second that 8 MiB at 16 MiB a second takes.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
    EXPECT_TRUE(exchange.Body() == FileBytes());
}

class TestServerStopTest : public testing::TestWithParam<Scheme>
{
};

// Stop must not wait for transfers that would never end by themselves: one that sends nothing more, one that
// blocks because the client reads no more.
TEST_P(TestServerStopTest, StopEndsTransfersThatWouldNotEnd)
{
    // StallAfter sends 1000 bytes and then nothing more, so its body stays at 1000. Endless keeps
    // sending, so how much its body holds after Stop is not fixed.
    const struct
    {
        Fault::Kind kind;
        std::optional<std::size_t> bytesInTheEnd;
    } cases[] = {{Fault::Kind::StallAfter, 1000}, {Fault::Kind::Endless, std::nullopt}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(FaultKindName(row.kind));
        std::unique_ptr<TestServer> server = StartServer(GetParam());
        server->AddFile("data.bin", FileBytes());
        server->SetFault(path, Make(row.kind, 1000));

        RawExchange exchange(*server, GetParam(), path);
        // Reading the first 1000 bytes makes sure the transfer is under way before Stop is called.
        exchange.Read(1000);
        ASSERT_EQ(exchange.Body().size(), 1000u);
        // The client stops reading here; for Endless the server then blocks on full socket
        // buffers, and Stop must still return.
        server->Stop();

        exchange.Read();
        // Either way of ending counts, since Stop may end the stream cleanly or reset it.
        EXPECT_NE(exchange.Ended(), End::Open);
        if (row.bytesInTheEnd)
        {
            EXPECT_EQ(exchange.Body().size(), *row.bytesInTheEnd);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, TestServerStopTest, testing::Values(Scheme::Http, Scheme::Https),
                         [](const testing::TestParamInfo<Scheme>& info) { return SchemeName(info.param); });
} // namespace
