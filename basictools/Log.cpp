/*
 * Implements the process-wide logger. A configuration is read into fresh settings under the mutex,
 * an output file named there is opened, and standard output is pointed at it. Each line is
 * filtered by IsEnabled, formatted outside the lock, then written and handed to the listener under
 * the lock. switchedOn is refreshed after every configuration, so logging that is switched off
 * costs one relaxed load. Standard output is handed back before the settings that hold the file
 * are replaced or destroyed.
 */
#include "basictools/Log.h"

#include "basictools/LogConfigurationFile.h"
#include "basictools/LogFileName.h"
#include "basictools/ThreadTools.h"
#include "platform/RegularFile.h"

#include <chrono>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string_view>

namespace
{
constexpr char kYellow[] = "\x1b[1;33m";
constexpr char kRed[] = "\x1b[1;31m";
constexpr char kReset[] = "\x1b[0m";
constexpr char kBanner[] = "###################### ";
constexpr std::size_t kMaxConfigurationSize = 1024 * 1024;

std::int64_t SystemClockMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void Print(const std::string& text)
{
    std::cout << text << std::endl;
}

void LogAtLevel(const std::string& category, int level, const std::string& message)
{
    const char* categoryText = category.c_str();
    // Category and message both travel as C strings, so either is cut short at an embedded NUL
    // character.
    CLog::GetInstance()->LogMessage(categoryText, std::strlen(categoryText), level, message.c_str());
}
} // namespace

CLog::CLog() : startTime(SystemClockMicroseconds())
{
    // Clears any error state left on std::cout, which would otherwise make later writes do
    // nothing.
    std::cout.clear();
}

CLog::~CLog()
{
    // Standard output is handed back before the file closes, so later writes to std::cout never
    // reach a closed file's buffer.
    std::lock_guard<std::mutex> lock(mutex);
    RestoreStdout();
    settings.file.close();
}

bool CLog::IsEnabled(const char* category, std::size_t categoryLength, int level)
{
    if (!switchedOn.load(std::memory_order_relaxed))
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    if (!settings.logInRelease && !settings.outputFileActive)
        return false;
    std::string_view name(category, categoryLength);
    auto entry = settings.categoryMinLevel.find(name);
    if (entry == settings.categoryMinLevel.end())
        entry = settings.categoryMinLevel.emplace(std::string(name), LogLevel::Warning).first;
    return level >= entry->second;
}

std::string CLog::FormatLine(const char* category, std::size_t categoryLength, int level,
                             std::ostringstream& message) const
{
    std::stringstream line;
    // For example, 1.5 s after start on thread 42 in category "Net", the line starts with "1500"
    // padded to 9, then "T42" with the id padded to 5, then "Net" padded to 11; text wider than a
    // column is not cut.
    line << std::left << "| " << std::setw(9) << (SystemClockMicroseconds() - startTime) / 1000 << " | T"
         << std::setw(5) << GetCurrentThreadId() << " | " << std::setw(categoryWidth)
         << std::string_view(category, categoryLength) << " | " << std::setw(7) << LogLevelName(level) << " | "
         << message.str() << "\n";
    return line.str();
}

void CLog::Log(const char* category, std::size_t categoryLength, int level, std::ostringstream& message)
{
    // Formatting happens before the lock, so threads contend only for the write itself.
    std::string line = FormatLine(category, categoryLength, level, message);
    std::lock_guard<std::mutex> lock(mutex);
    // With a log file open, std::cout already points into it, so the line goes there without
    // colour.
    if (settings.file.is_open())
    {
        std::cout << line << std::flush;
    }
    else if (settings.logInRelease)
    {
        if (settings.outputColors && level == LogLevel::Warning)
            std::cout << kYellow;
        else if (settings.outputColors && level == LogLevel::Error)
            std::cout << kRed;
        std::cout << line;
        if (settings.outputColors)
            std::cout << kReset;
        std::cout << std::flush;
    }
    // The listener runs with the mutex held, so it must not log or call back into this logger.
    if (listener)
        listener->OnLogLine(line);
}

void CLog::Configure(const std::string& confPath, bool verbose, bool reportMissing)
{
    ParseConfiguration(confPath, std::string(), verbose, reportMissing);
}

void CLog::ParseConfiguration(const std::string& confPath, const std::string& outputFileOverride, bool verbose,
                              bool reportMissing)
{
    std::lock_guard<std::mutex> lock(mutex);
    ParseConfigurationLocked(confPath, outputFileOverride, verbose, reportMissing);
    // Refreshed under the same lock as the parse, so the flag matches the settings just installed.
    switchedOn.store(settings.logInRelease || settings.outputFileActive);
}

void CLog::SetListener(ILogListener* newListener)
{
    std::lock_guard<std::mutex> lock(mutex);
    listener = newListener;
}

void CLog::ParseConfigurationLocked(const std::string& confPath, const std::string& outputFileOverride, bool verbose,
                                    bool reportMissing)
{
    if (confPath.empty())
    {
        Print("#### Log conf file empty.");
    }
    else
    {
        std::cout << std::left;
        if (verbose)
            Print("## Config File : " + confPath);
        std::string text;
        std::string problem;
        Brivane::Platform::FileRead read =
            Brivane::Platform::ReadRegularFile(confPath, kMaxConfigurationSize, text, problem);
        if (read != Brivane::Platform::FileRead::Complete)
        {
            if (reportMissing)
                Print(read == Brivane::Platform::FileRead::CannotOpen ? "Conf file " + confPath + " not found."
                                                                      : "Conf file not read: " + problem);
        }
        else
        {
            std::istringstream file(text);
            if (verbose)
            {
                Print(kBanner);
                Print("## Log Conf parsing ## ");
                Print(kBanner);
            }
            // Settings start fresh, so categories learned by IsEnabled are dropped, and assigning
            // over settings closes the file the old settings held.
            LogSettings fresh;
            ReadLogConfiguration(file, fresh, verbose, std::cout);
            // Standard output must leave the old log file before the file is closed with the old settings.
            RestoreStdout();
            settings = std::move(fresh);
            if (verbose)
                Print(kBanner);
        }
    }
    // The override applies even when the configuration file could not be read, on top of the old
    // settings.
    if (!outputFileOverride.empty())
        settings.outputFile = outputFileOverride;
    OpenOutputFile(verbose);
}

void CLog::OpenOutputFile(bool verbose)
{
    // A file already open keeps the name it was opened under.
    if (!settings.outputFile.empty() && !settings.file.is_open())
        settings.outputFile = ResolveLogFileName(settings.outputFile, settings.logRotate, settings.extendedFilename,
                                                 startTime / 1000000);
    if (verbose)
        Print("## Final Output File : " + settings.outputFile);
    if (!settings.file.is_open())
        settings.file.open(settings.outputFile, std::ios::out | std::ios::trunc);
    if (!settings.file.is_open())
    {
        if (verbose)
            Print("#### Output file not open (" + settings.outputFile + ")");
        return;
    }
    settings.outputFileActive = true;
    // On a first opening this line goes to the previous output, while the next one, written after
    // the redirection, lands in the file.
    Print("#### Redirect stdout to file " + settings.outputFile);
    RedirectStdout();
    Print("#### Stdout redirected to file " + settings.outputFile);
}

void CLog::RedirectStdout()
{
    // Only the first redirection records the buffer, so redirecting again never saves the file's
    // own buffer as the one to restore.
    if (!stdoutRedirected)
        originalStdoutBuffer = std::cout.rdbuf();
    std::cout.rdbuf(settings.file.rdbuf());
    std::cout.clear();
    stdoutRedirected = true;
}

void CLog::RestoreStdout()
{
    if (!stdoutRedirected)
        return;
    // Flushing first pushes any buffered text into the file before std::cout leaves it.
    std::cout.flush();
    std::cout.rdbuf(originalStdoutBuffer);
    stdoutRedirected = false;
}

void LogInfo(const std::string& category, const std::string& message)
{
    LogAtLevel(category, LogLevel::Info, message);
}

void LogNotice(const std::string& category, const std::string& message)
{
    LogAtLevel(category, LogLevel::Notice, message);
}

void LogWarning(const std::string& category, const std::string& message)
{
    LogAtLevel(category, LogLevel::Warning, message);
}

void LogError(const std::string& category, const std::string& message)
{
    LogAtLevel(category, LogLevel::Error, message);
}
