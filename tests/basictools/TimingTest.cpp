/*
 * Tests CTiming's logged duration through `FixedTiming`, which overwrites the start and stop
 * readings in nanoseconds. The timer writes "name : value unit" when it goes out of scope, which
 * the inner blocks trigger. The recorder captures that line; a real clock is only checked against
 * a pattern.
 */
#include "basictools/Timing.h"

#include "basictools/Log.h"
#include "tests/support/LogRecorder.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{
// A timer whose clock readings the test sets.
class FixedTiming : public Brivane::CTiming
{
public:
    FixedTiming(bool unitMs, std::int64_t elapsedNanoseconds) : CTiming("Scan", LogLevel::Info, unitMs, "timing")
    {
        // Setting both fields after the base constructor ran replaces the clock readings taken
        // there, so the elapsed time is exactly `elapsedNanoseconds`.
        start = 1000;
        stop = start + elapsedNanoseconds;
    }
};

class TimingTest : public testing::Test
{
protected:
    Brivane::Testing::LogRecorder log{"timing info\n"};
};

TEST_F(TimingTest, MicrosecondsAreTruncated)
{
    {
        // 1500999 ns / 1000 = 1500.999 µs, logged as 1500, so the value is truncated, not rounded.
        FixedTiming timing(false, 1500999);
        EXPECT_EQ(timing.GetUnitName(), "micros");
    }
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Scan : 1500 micros"});
    EXPECT_TRUE(log.Has("timing", LogLevel::Info, "Scan : 1500 micros"));
}

TEST_F(TimingTest, MillisecondsAreTruncated)
{
    {
        // 999000 ns is 0.999 ms, which truncates to 0.
        FixedTiming timing(true, 999000);
    }
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Scan : 0 ms"});
}

TEST_F(TimingTest, RunningTimerStopsAtItsEnd)
{
    {
        Brivane::CTiming timing("Work", LogLevel::Info, false, "timing");
    }
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_TRUE(std::regex_match(log.Messages()[0], std::regex(R"(Work : \d+ micros)"))) << log.Messages()[0];
}

TEST_F(TimingTest, DisabledLevelWritesNothing)
{
    {
        // The recorder's configuration enables the timing logger at info, so a Debug timer
        // produces no line at all.
        Brivane::CTiming timing("Quiet", LogLevel::Debug, true, "timing");
    }
    EXPECT_TRUE(log.Lines().empty());
}
} // namespace
