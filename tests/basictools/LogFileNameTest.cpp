/*
 * Tests how the log file name is built from the configured path. ExtendedLogFileSuffix formats a
 * start time, so the UtcClock fixture pins TZ to make that text fixed. With rotation,
 * ResolveLogFileName puts an index before the extension and keeps the current index in a sibling
 * "_N" file, and NextRotationIndex wraps any stored value into range. A bare file name is placed
 * under the Desktop folder of HOME.
 */
#include "basictools/LogFileName.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>

namespace
{
using Brivane::Testing::ReadWholeFile;
using Brivane::Testing::ScopedEnvironment;
using Brivane::Testing::TempDir;

class UtcClock
{
public:
    // tzset makes the C library read TZ again after the member has set it, so time formatting uses
    // UTC.
    UtcClock() : zone("TZ", "UTC") { tzset(); }
    ~UtcClock() { tzset(); }

private:
    ScopedEnvironment zone;
};

TEST(LogFileNameTest, DateSuffixFollowsTheStartTime)
{
    UtcClock utc;
    // The suffix is an underscore, the year, the month abbreviation, the day, then hours, minutes
    // and seconds joined by dashes; the resolved name is the path with the suffix appended.
    EXPECT_EQ(ExtendedLogFileSuffix(1797265320), "_2026_Dec_14_16-22-00");
    EXPECT_EQ(ResolveLogFileName("/var/log/log.txt", 0, true, 1797265320), "/var/log/log.txt_2026_Dec_14_16-22-00");
}

TEST(LogFileNameTest, SingleDigitDayKeepsTwoUnderscores)
{
    UtcClock utc;
    // A one-digit day gets two underscores before it, so the day field stays two characters wide.
    EXPECT_EQ(ExtendedLogFileSuffix(1796375107), "_2026_Dec__4_09-05-07");
}

TEST(LogFileNameTest, BareNameGoesToTheDesktop)
{
    ScopedEnvironment home("HOME", "/home/someone");
    // A name with no folder goes under $HOME/Desktop/, with the double slash kept as produced.
    EXPECT_EQ(ResolveLogFileName("app.log", 0, false, 0), "/home/someone/Desktop//app.log");
}

TEST(LogFileNameTest, RotationCyclesThroughItsIndexes)
{
    TempDir dir;
    std::string configured = dir.File("app.log");
    // Each call advances the stored index, so rotate 3 gives 0, 1, 2, 0; after the fourth call
    // app_N.log holds "0".
    for (const char* expected : {"app_0.log", "app_1.log", "app_2.log", "app_0.log"})
    {
        SCOPED_TRACE(expected);
        EXPECT_EQ(ResolveLogFileName(configured, 3, false, 0), dir.File(expected));
    }
    EXPECT_EQ(ReadWholeFile(dir.File("app_N.log")), "0");
}

TEST(LogFileNameTest, RotationWithoutExtensionAppendsTheIndex)
{
    TempDir dir;
    std::string configured = dir.File("x.y/log");
    std::filesystem::create_directories(dir.File("x.y"));
    // The dot in the folder name is not taken as an extension, so the index is appended to the
    // file name; the date suffix is left out while rotating.
    EXPECT_EQ(ResolveLogFileName(configured, 2, true, 0), dir.File("x.y/log_0"));
    EXPECT_EQ(ReadWholeFile(dir.File("x.y/log_N")), "0");
}

TEST(LogFileNameTest, StoredIndexOfAnyValueGivesAValidIndex)
{
    struct Row
    {
        int stored;
        int rotate;
        int next;
    };
    // The next index is (stored + 1) mod rotate, kept non-negative: 7 gives 8 mod 3 = 2, -5 gives
    // -4, which lands on 2, and INT_MAX and INT_MIN must not overflow.
    for (Row row : {Row{0, 3, 1}, Row{2, 3, 0}, Row{7, 3, 2}, Row{-1, 3, 0}, Row{-5, 3, 2}, Row{2147483647, 2, 0},
                    Row{-2147483647 - 1, 3, 2}})
    {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(NextRotationIndex(row.stored, row.rotate), row.next);
    }
}

TEST(LogFileNameTest, CorruptIndexFileRestartsAtZero)
{
    TempDir dir;
    dir.Write("app_N.log", "garbage");
    // Content that doesn't parse counts as no stored index, so the first file gets index 0.
    EXPECT_EQ(ResolveLogFileName(dir.File("app.log"), 4, false, 0), dir.File("app_0.log"));
}
} // namespace
