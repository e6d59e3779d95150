#pragma once

#include "basictools/LogSettings.h"
#include "basictools/Singleton.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>

/// Receives every line the logger writes (tests install one to see inside).
class ILogListener
{
public:
    virtual void OnLogLine(const std::string& line) = 0;
    virtual ~ILogListener() = default;
};

/// The process-wide logger: categorised, levelled lines on standard output, optionally coloured, or in
/// the log file that a configuration names (standard output is then redirected into it).
///
/// Off until a configuration switches it on ("LogInRelease" or an output file). Call sites ask
/// IsEnabled before formatting (LogMessage does both). Every operation may be called from any thread:
/// each takes the mutex for itself, and Configure holds it for the whole reading.
class CLog : public CSingleton<CLog>
{
public:
    CLog();
    ~CLog() override;

    /// Whether a line of this category and level would be written; a category seen for the first
    /// time is entered with the minimum level "warning".
    bool IsEnabled(const char* category, std::size_t categoryLength, int level);

    /// Writes one line; call only after IsEnabled answered true for the same category and level.
    void Log(const char* category, std::size_t categoryLength, int level, std::ostringstream& message);

    std::string FormatLine(const char* category, std::size_t categoryLength, int level,
                           std::ostringstream& message) const;

    /// Streams the parts into one message and writes it, only when the category and level are enabled.
    template <typename... Parts>
    void LogMessage(const char* category, std::size_t categoryLength, int level, const Parts&... parts)
    {
        if (!IsEnabled(category, categoryLength, level))
            return;
        std::ostringstream message(std::ios_base::out);
        (message << ... << parts);
        Log(category, categoryLength, level, message);
    }

    /// Reads a log configuration file; its settings replace the current ones as a whole.
    void Configure(const std::string& confPath, bool verbose, bool reportMissing);

    /// Configure with an output file that wins over the file's "OutputFile" when not empty.
    void ParseConfiguration(const std::string& confPath, const std::string& outputFileOverride, bool verbose,
                            bool reportMissing);

    /// Not owned; must outlive its installation. Null removes it.
    void SetListener(ILogListener* newListener);

private:
    void ParseConfigurationLocked(const std::string& confPath, const std::string& outputFileOverride, bool verbose,
                                  bool reportMissing);
    void OpenOutputFile(bool verbose);
    void RedirectStdout();
    void RestoreStdout();

    // Constant after construction.
    const std::uint8_t categoryWidth = 11;
    const std::int64_t startTime;

    std::mutex mutex;
    // Guarded by mutex.
    ILogListener* listener = nullptr;
    LogSettings settings;
    std::streambuf* originalStdoutBuffer = nullptr;
    bool stdoutRedirected = false;

    // logInRelease || outputFileActive, readable without the lock so that the disabled case stays cheap.
    std::atomic<bool> switchedOn{false};
};

namespace Brivane
{
/// Logs the parts under a literal category when it is enabled at `level`.
template <std::size_t N, typename... Parts>
void Log(const char (&category)[N], int level, const Parts&... parts)
{
    CLog::GetInstance()->LogMessage(category, N - 1, level, parts...);
}
} // namespace Brivane

void LogInfo(const std::string& category, const std::string& message);
void LogNotice(const std::string& category, const std::string& message);
void LogWarning(const std::string& category, const std::string& message);
void LogError(const std::string& category, const std::string& message);
