/*
 * Exercises CLog through a fixture that captures standard output, writes configuration files into
 * a temporary folder and logs by category and level. The tests cover the off-by-default state,
 * category filtering, line layout and colouring, and standard output redirected into an output
 * file and given back on reconfiguration. They also cover configuration paths that are missing,
 * empty or not regular files, verbose reading, the level helpers, and concurrent logging while the
 * configuration changes. RecordingListener captures the exact lines, so console text can be
 * matched against them.
 */
#include "basictools/Log.h"

#include "basictools/ThreadTools.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/NamedPipe.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

namespace
{
using Brivane::Testing::EndsWithoutWaitingOn;
using Brivane::Testing::NamedPipe;
using Brivane::Testing::ReadWholeFile;
using Brivane::Testing::StdoutCapture;
using Brivane::Testing::TempDir;

// Pads text on the right with spaces up to width; longer text is returned unchanged.
std::string Padded(const std::string& text, std::size_t width)
{
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// Keeps every formatted line the logger hands out, so that tests can rebuild the exact console
// text around them.
class RecordingListener : public ILogListener
{
public:
    void OnLogLine(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

class LogTest : public testing::Test
{
protected:
    void Configure(const std::string& content, bool verbose = false)
    {
        // Writes content to log.conf in the temporary folder and reconfigures the logger from it.
        log.Configure(dir.Write("log.conf", content), verbose, true);
    }

    void Write(const char* category, int level, const std::string& text)
    {
        // LogMessage takes the category as a pointer plus a length, so the length is computed
        // here.
        log.LogMessage(category, std::strlen(category), level, text);
    }

    // Declared first: the logger gives standard output back before the capture ends.
    StdoutCapture capture;
    // Declared before log, so it is destroyed after it and any output file inside it still exists
    // while the logger shuts down.
    TempDir dir;
    CLog log;
};

TEST_F(LogTest, OffWithoutConfiguration)
{
    // Without any configuration even Assert is off.
    EXPECT_FALSE(log.IsEnabled("update_manager", 14, LogLevel::Error));
    EXPECT_FALSE(log.IsEnabled("update_manager", 14, LogLevel::Assert));
    Write("update_manager", LogLevel::Error, "nothing");
    EXPECT_EQ(capture.Text(), "");
}

TEST_F(LogTest, UnnamedCategoryLogsWarningsAndAbove)
{
    // With only LogInRelease set, a category that isn't named falls back to warning and above.
    Configure("LogInRelease 1\n");
    EXPECT_TRUE(log.IsEnabled("web", 3, LogLevel::Warning));
    EXPECT_FALSE(log.IsEnabled("web", 3, LogLevel::Notice));
    EXPECT_TRUE(log.IsEnabled("install", 7, LogLevel::Assert));
}

TEST_F(LogTest, CategoryComparesItsBytesOnly)
{
    Configure("LogInRelease 1\nweb debug\n");
    // Only the given 3 bytes are compared, so "webserver" with length 3 matches "web"; the match
    // is case-sensitive.
    EXPECT_TRUE(log.IsEnabled("webserver", 3, LogLevel::Debug));
    EXPECT_FALSE(log.IsEnabled("Web", 3, LogLevel::Debug));
}

TEST_F(LogTest, LineLayout)
{
    std::ostringstream message;
    message << "hello";
    std::string line = log.FormatLine("web", 3, LogLevel::Warning, message);
    std::smatch elapsed;
    // The elapsed time varies from run to run, so it is read back from the line and put into the
    // expected text.
    ASSERT_TRUE(std::regex_search(line, elapsed, std::regex(R"(^\| (\d+))")));
    // The columns are elapsed time padded to 9, T plus the thread id padded to 5, the category
    // padded to 11 and the level padded to 7.
    std::string expected = "| " + Padded(elapsed[1], 9) + " | T" + Padded(std::to_string(GetCurrentThreadId()), 5) +
                           " | web         | warning | hello\n";
    EXPECT_EQ(line, expected);
}

TEST_F(LogTest, LongCategoryIsWrittenWhole)
{
    std::ostringstream message;
    std::string line = log.FormatLine("update_manager", 14, LogLevel::Info, message);
    // A category longer than its column is written in full, not cut.
    EXPECT_NE(line.find(" | update_manager | info    | \n"), std::string::npos) << line;
}

TEST_F(LogTest, WarningsAndErrorsAreColouredAndEveryLineIsReset)
{
    Configure("LogInRelease 1\nweb info\n");
    std::string before = capture.Text();
    RecordingListener listener;
    log.SetListener(&listener);
    Write("web", LogLevel::Warning, "w");
    Write("web", LogLevel::Error, "e");
    Write("web", LogLevel::Info, "i");
    log.SetListener(nullptr);
    ASSERT_EQ(listener.lines.size(), 3u);
    // Warning lines open with bold yellow and error lines with bold red, info lines have no
    // opening code, and every line ends with the reset code.
    std::string expected = "\x1b[1;33m" + listener.lines[0] + "\x1b[0m" + "\x1b[1;31m" + listener.lines[1] + "\x1b[0m" +
                           listener.lines[2] + "\x1b[0m";
    EXPECT_EQ(capture.Text().substr(before.size()), expected);
}

TEST_F(LogTest, NoColoursWhenSwitchedOff)
{
    Configure("LogInRelease 1\nLogOutputColors 0\n");
    std::string before = capture.Text();
    Write("web", LogLevel::Error, "plain");
    std::string written = capture.Text().substr(before.size());
    EXPECT_EQ(written.find('\x1b'), std::string::npos);
    // Only the escape codes are gone; the line itself is still written.
    EXPECT_NE(written.find("| error   | plain\n"), std::string::npos);
}

TEST_F(LogTest, OutputFileReceivesLinesAndStandardOutput)
{
    std::string logFile = dir.File("app.log");
    Configure("OutputFile " + logFile + "\nExtendedFilename 0\ninstall notice\n");
    Write("install", LogLevel::Notice, "into the file");
    Write("install", LogLevel::Info, "filtered out");
    // Written through std::cout after configuring, to show that standard output now goes into the
    // log file.
    std::cout << "program output" << std::endl;

    std::string file = ReadWholeFile(logFile);
    // The file starts with the redirect notice, and the console gets a matching notice before the
    // switch.
    EXPECT_EQ(file.rfind("#### Stdout redirected to file " + logFile + "\n", 0), 0u) << file;
    EXPECT_NE(file.find("| install     | notice  | into the file\n"), std::string::npos);
    EXPECT_EQ(file.find("filtered out"), std::string::npos);
    EXPECT_NE(file.find("program output\n"), std::string::npos);
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
    EXPECT_NE(capture.Text().find("#### Redirect stdout to file " + logFile + "\n"), std::string::npos);
}

TEST_F(LogTest, SecondConfigurationGivesStandardOutputBack)
{
    std::string logFile = dir.File("first.log");
    Configure("OutputFile " + logFile + "\nExtendedFilename 0\n");
    // Reconfiguring without OutputFile must give std::cout back to the console in a usable state.
    Configure("LogInRelease 0\n");
    std::cout << "after reconfiguring" << std::endl;
    EXPECT_TRUE(std::cout.good());
    EXPECT_NE(capture.Text().find("after reconfiguring\n"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(logFile).find("after reconfiguring"), std::string::npos);
    // With LogInRelease 0, even errors are off.
    EXPECT_FALSE(log.IsEnabled("web", 3, LogLevel::Error));
}

TEST_F(LogTest, OverrideNamesTheOutputFile)
{
    std::string logFile = dir.File("override.log");
    // The log goes to the file passed here, although the configuration names none.
    log.ParseConfiguration(dir.Write("log.conf", "ExtendedFilename 0\nweb debug\n"), logFile, false, false);
    Write("web", LogLevel::Debug, "overridden");
    EXPECT_NE(ReadWholeFile(logFile).find("overridden"), std::string::npos);
}

TEST_F(LogTest, MissingAndEmptyPathsKeepTheSettings)
{
    Configure("LogInRelease 1\n");
    std::string before = capture.Text();
    // The last flag decides whether a missing file is reported, so only the first of these two
    // calls prints "not found".
    log.Configure(dir.File("absent.conf"), false, true);
    log.Configure(dir.File("absent.conf"), false, false);
    log.Configure("", false, true);
    EXPECT_EQ(capture.Text().substr(before.size()),
              "Conf file " + dir.File("absent.conf") + " not found.\n#### Log conf file empty.\n");
    // None of the failed calls changed the settings from the first configuration.
    EXPECT_TRUE(log.IsEnabled("web", 3, LogLevel::Warning));
}

TEST_F(LogTest, ConfigurationThatIsNoRegularFileIsNotRead)
{
    Configure("LogInRelease 1\n");
    NamedPipe pipe(dir.File("pipe.conf"));
    std::string link = dir.File("link.conf");
    // The link target would turn logging off, so logging still being on shows that the link was
    // not read.
    std::filesystem::create_symlink(dir.Write("real.conf", "LogInRelease 0\n"), link);
    for (const std::string& path : {pipe.Path(), link})
    {
        SCOPED_TRACE(path);
        std::string before = capture.Text();
        EXPECT_TRUE(EndsWithoutWaitingOn(pipe, [&] { log.Configure(path, false, true); }));
        EXPECT_EQ(capture.Text().substr(before.size()), "Conf file not read: " + path + " is not a regular file\n");
        EXPECT_TRUE(log.IsEnabled("web", 3, LogLevel::Warning));
    }
}

TEST_F(LogTest, VerboseReadingPrintsItsProgress)
{
    std::string conf = dir.Write("verbose.conf", "web info\n");
    log.Configure(conf, true, true);
    // Verbose reading prints the path, a banner, each category line and the final output file,
    // which is empty here because none was configured.
    EXPECT_EQ(capture.Text(), "## Config File : " + conf +
                                  "\n###################### \n## Log Conf parsing ## \n###################### \n"
                                  "## Category : web          level : info\n###################### \n"
                                  "## Final Output File : \n#### Output file not open ()\n");
}

TEST(LogHelpersTest, LevelHelpersUseTheirLevels)
{
    Brivane::Testing::LogRecorder log("helpers debug\n");
    LogInfo("helpers", "i");
    LogNotice("helpers", "n");
    LogWarning("helpers", "w");
    // The category ends at its embedded NUL, so the error is logged under "helpers".
    LogError(std::string("helpers\0ignored", 15), "e");
    EXPECT_TRUE(log.Has("helpers", LogLevel::Info, "i"));
    EXPECT_TRUE(log.Has("helpers", LogLevel::Notice, "n"));
    EXPECT_TRUE(log.Has("helpers", LogLevel::Warning, "w"));
    EXPECT_TRUE(log.Has("helpers", LogLevel::Error, "e"));
}

TEST_F(LogTest, ConcurrentFirstUsesOfCategoriesKeepLinesWhole)
{
    std::string logFile = dir.File("threads.log");
    Configure("OutputFile " + logFile + "\nExtendedFilename 0\n");
    std::vector<std::thread> threads;
    // Eight threads each log 200 lines under their own new category, and each calls Configure once
    // halfway with an empty path, which leaves the settings unchanged.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [this, t]
            {
                std::string category = "cat" + std::to_string(t);
                for (int i = 0; i < 200; ++i)
                {
                    log.LogMessage(category.c_str(), category.size(), LogLevel::Error, "line ", i, " of ", category);
                    if (i == 100)
                        log.Configure("", false, false);
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    std::istringstream file(ReadWholeFile(logFile));
    std::string line;
    int logLines = 0;
    // Every log line must be one whole entry; interleaved or torn writes would not match this
    // pattern.
    std::regex shape(R"(\| \d+ *\| T\d+ *\| cat\d {7} \| error   \| line \d+ of cat\d)");
    while (std::getline(file, line))
    {
        // Skips non-log text such as the redirect notice.
        if (line.rfind("| ", 0) != 0)
            continue;
        ++logLines;
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
    }
    // No line may be lost: 8 threads times 200 lines.
    EXPECT_EQ(logLines, 8 * 200);
}
} // namespace
