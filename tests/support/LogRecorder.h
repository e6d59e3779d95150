#pragma once

#include "basictools/Log.h"
#include "tests/support/TempDir.h"

#include <mutex>
#include <string>
#include <vector>

namespace Brivane::Testing
{
/// Switches the process logger on for one scope and records every line it writes.
///
/// `categories` holds configuration lines such as "web debug\n"; the lines also go to a log file in a
/// temporary folder, so standard output stays clean. At the end the logger is destroyed, which gives
/// standard output back. Lines may arrive from any thread.
class LogRecorder : public ILogListener
{
public:
    explicit LogRecorder(const std::string& categories);
    ~LogRecorder() override;
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    void OnLogLine(const std::string& line) override;

    std::vector<std::string> Lines() const;

    /// The messages of the recorded lines, without their "| time | thread | category | level | " head.
    std::vector<std::string> Messages() const;

    /// Whether some line ends with "| <level name> | <message>" for the category.
    bool Has(const std::string& category, int level, const std::string& message) const;

private:
    TempDir dir;
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};
} // namespace Brivane::Testing
