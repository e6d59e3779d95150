/*
 * Feeds log configuration text to ReadLogConfiguration and checks the category levels it stores
 * and the text it prints. A parameterised suite covers one line rule per case and names each
 * generated test after the case. Separate tests cover the switch keys (output file, release
 * logging, colours, date suffix, rotation), how numbers are read, and verbose echoing. Every case
 * reads from a string stream into a fresh LogSettings, so no state carries over between cases.
 */
#include "basictools/LogConfigurationFile.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace
{
struct ConfigurationCase
{
    const char* name;
    std::string file;
    // Uses std::less<> so that this map has the same type as LogSettings::categoryMinLevel, which
    // EXPECT_EQ compares directly.
    std::map<std::string, int, std::less<>> categories;
    std::string printed;
};

// Makes gtest print only the case name on failure instead of the raw bytes of the struct.
void PrintTo(const ConfigurationCase& row, std::ostream* out)
{
    *out << row.name;
}

class LogConfigurationTest : public testing::TestWithParam<ConfigurationCase>
{
};

TEST_P(LogConfigurationTest, ReadsCategoriesAndReportsBadLines)
{
    const ConfigurationCase& row = GetParam();
    std::istringstream in(row.file);
    std::ostringstream out;
    LogSettings settings;
    // false turns verbose echoing off; warnings about bad lines are still written to out.
    ReadLogConfiguration(in, settings, false, out);
    // The level names map to debug 0, info 1, notice 2, warning 3 and error 4; an unknown name is
    // reported and stored as 4.
    EXPECT_EQ(settings.categoryMinLevel, row.categories);
    EXPECT_EQ(out.str(), row.printed);
}

// 260 characters after the category, which is longer than the 255-character line limit.
const std::string kLongLine = "web " + std::string(260, 'x');

// After DebugAllFlag with a nonzero number, categories named later get 0 whatever their level
// text, while earlier ones keep theirs. A flag of "yes" or an out-of-range number leaves it off.
// "//" and "#" comment a line only at its very start, so "   # word" is a category. A
// 255-character line is read, a longer one is skipped, and reading goes on.
INSTANTIATE_TEST_SUITE_P(
    Lines, LogConfigurationTest,
    testing::Values(
        ConfigurationCase{"CategoryLevels", "install debug\nweb notice\n", {{"install", 0}, {"web", 2}}, ""},
        ConfigurationCase{"FirstLineWins", "install debug\ninstall error\n", {{"install", 0}}, ""},
        ConfigurationCase{"BlanksBetweenFields", "web  \t warning\n", {{"web", 3}}, ""},
        ConfigurationCase{"CarriageReturnsRemoved", "web info\r\n", {{"web", 1}}, ""},
        ConfigurationCase{"UnknownLevelIsError", "web verbose\n", {{"web", 4}}, "Log level verbose not existing.\n"},
        ConfigurationCase{"ThreeFieldsIgnored",
                          "web warning extra\n",
                          {},
                          "## WARNING : this line is ignored as not well-formed web warning extra\n"},
        ConfigurationCase{"OneFieldIgnored", "web\n", {}, "## WARNING : this line is ignored as not well-formed web\n"},
        ConfigurationCase{"PerfLinesSilent", "PERF_web 1 2\nPERF_web 1\n", {}, ""},
        ConfigurationCase{"CommentsAndBlankLines", "// web debug\n#web debug\n \t \n\nweb info\n", {{"web", 1}}, ""},
        ConfigurationCase{"HashAfterBlanksIsACategory", "   # word\n", {{"#", 4}}, "Log level word not existing.\n"},
        ConfigurationCase{"DebugAllAfterCategories",
                          "web error\nDebugAllFlag 1\ninstall warning\nweb info\n",
                          {{"web", 4}, {"install", 0}},
                          "## DebugAllFlag : 1\n"},
        ConfigurationCase{
            "DebugAllIgnoresLevelText", "DebugAllFlag 3\nweb nonsense\n", {{"web", 0}}, "## DebugAllFlag : 3\n"},
        ConfigurationCase{
            "DebugAllUnreadable", "DebugAllFlag yes\nweb info\n", {{"web", 1}}, "## DebugAllFlag : yes\n"},
        ConfigurationCase{"DebugAllOutOfRange",
                          "DebugAllFlag 99999999999\nweb info\n",
                          {{"web", 1}},
                          "## DebugAllFlag : 99999999999\n"},
        ConfigurationCase{"LongLineSkippedReadingGoesOn",
                          kLongLine + "\ninstall info\n",
                          {{"install", 1}},
                          "## WARNING : this line is ignored as longer than 255 characters\n"},
        ConfigurationCase{"LineOfExactly255Characters",
                          "web " + std::string(251, 'y') + "\n",
                          {{"web", 4}},
                          "Log level " + std::string(251, 'y') + " not existing.\n"}),
    [](const testing::TestParamInfo<ConfigurationCase>& info) { return std::string(info.param.name); });

TEST(LogConfigurationSwitchesTest, SwitchKeysAreEchoedAndApplied)
{
    std::istringstream in("OutputFile /tmp/x.log\nLogInRelease 1\nLogOutputColors 0\nExtendedFilename 0\n");
    std::ostringstream out;
    LogSettings settings;
    ReadLogConfiguration(in, settings, false, out);
    EXPECT_EQ(settings.outputFile, "/tmp/x.log");
    EXPECT_TRUE(settings.logInRelease);
    EXPECT_FALSE(settings.outputColors);
    EXPECT_FALSE(settings.extendedFilename);
    // Each switch is echoed as "## Key : value" in file order, even without verbose.
    EXPECT_EQ(out.str(), "## OutputFile : /tmp/x.log\n## LogInRelease : 1\n## LogOutputColors : 0\n"
                         "## ExtendedFilename : 0\n");
}

// A LogRotate line forces extendedFilename off, whichever line comes first.
TEST(LogConfigurationSwitchesTest, RotationWinsOverDateSuffixInEitherOrder)
{
    for (const char* file : {"LogRotate 3\nExtendedFilename 1\n", "ExtendedFilename 1\nLogRotate 3\n"})
    {
        SCOPED_TRACE(file);
        std::istringstream in(file);
        std::ostringstream out;
        LogSettings settings;
        ReadLogConfiguration(in, settings, false, out);
        EXPECT_EQ(settings.logRotate, 3);
        EXPECT_FALSE(settings.extendedFilename);
    }
}

TEST(LogConfigurationSwitchesTest, NumbersAreLeadingDigits)
{
    // Values take their leading number: "2abc" gives 2 (true), "x" gives 0 (false), and the minus
    // sign is kept, so the rotation count is -4.
    std::istringstream in("LogInRelease 2abc\nLogOutputColors x\nLogRotate -4\n");
    std::ostringstream out;
    LogSettings settings;
    ReadLogConfiguration(in, settings, false, out);
    EXPECT_TRUE(settings.logInRelease);
    EXPECT_FALSE(settings.outputColors);
    EXPECT_EQ(settings.logRotate, -4);
}

TEST(LogConfigurationSwitchesTest, VerboseEchoesCategoryLines)
{
    std::istringstream in("web info\n");
    std::ostringstream out;
    LogSettings settings;
    ReadLogConfiguration(in, settings, true, out);
    // Verbose reading echoes each category line, with the category padded into a fixed column
    // before "level".
    EXPECT_EQ(out.str(), "## Category : web          level : info\n");
}
} // namespace
