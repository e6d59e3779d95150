/*
 * Checks ParseFault on JSON fault descriptions. Each accepted key must land in its Fault field
 * while the others keep their defaults. Each malformed input must be refused with
 * std::invalid_argument, and the message must name the problem.
 */
#include "tests/server/Fault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace
{
using Brivane::Testing::Fault;
using Brivane::Testing::FaultKindName;
using Brivane::Testing::ParseFault;

TEST(FaultTest, ParsesEveryKey)
{
    // A row that leaves out a key expects that key's default: bytes and status 0, an empty body,
    // and times -1. The CloseAfter row shows that bytes may also come as a JSON string of digits,
    // here 18446744073.
    const struct
    {
        std::string json;
        Fault::Kind kind;
        std::uint64_t bytes;
        int status;
        std::string body;
        int times;
    } cases[] = {
        {R"({"kind":"ResetAfter","bytes":1000,"times":1})", Fault::Kind::ResetAfter, 1000, 0, "", 1},
        {R"({"kind":"Status","status":503,"body":"busy"})", Fault::Kind::Status, 0, 503, "busy", -1},
        {R"({"kind":"Endless","times":-1})", Fault::Kind::Endless, 0, 0, "", -1},
        {R"({"kind":"Slow","bytes":4096})", Fault::Kind::Slow, 4096, 0, "", -1},
        {R"({"kind":"CloseAfter","bytes":"18446744073"})", Fault::Kind::CloseAfter, 18446744073u, 0, "", -1},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.json);
        Fault fault = ParseFault(row.json);
        // Kinds are compared through their names, so a mismatch prints readable names rather than
        // raw enum values.
        EXPECT_EQ(FaultKindName(fault.kind), FaultKindName(row.kind));
        EXPECT_EQ(fault.bytes, row.bytes);
        EXPECT_EQ(fault.status, row.status);
        EXPECT_EQ(fault.body, row.body);
        EXPECT_EQ(fault.times, row.times);
    }
}

TEST(FaultTest, RefusesWhatItCannotRead)
{
    // Each reason only has to appear somewhere in the exception message, so the message may add
    // context around it.
    const struct
    {
        std::string json;
        std::string reason;
    } cases[] = {
        {"ResetAfter 1000", "not a JSON object"},
        {R"({"bytes":5})", "\"kind\" is missing"},
        {R"({"kind":"Explode"})", "unknown fault kind \"Explode\""},
        {R"({"kind":"CloseAfter","byte":10})", "unknown key \"byte\""},
        {R"({"kind":"CloseAfter","bytes":-1})", "\"bytes\" must be a whole number"},
        {R"({"kind":"CloseAfter","bytes":"12x"})", "\"bytes\" must be a whole number"},
        {R"({"kind":"CloseAfter","bytes":{"a":1}})", "\"bytes\" must be a single value"},
        {R"({"kind":"CloseAfter","times":0})", "\"times\" must be -1 or at least 1"},
        {R"({"kind":"Status"})", "a Status fault needs \"status\""},
        {R"({"kind":"Status","status":42})", "\"status\" must be 100-599"},
        {R"({"kind":"Slow"})", "a Slow fault needs \"bytes\" per second above 0"},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.json);
        // ThrowsMessage also fails when the call throws nothing, or throws an exception of another
        // type.
        EXPECT_THAT([&] { ParseFault(row.json); },
                    testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr(row.reason)));
    }
}
} // namespace
