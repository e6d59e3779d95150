/*
 * Configures the process logger from a file in a temporary folder and registers itself as the
 * listener, storing each line under a mutex; Messages and Has read those stored lines.
 */
#include "tests/support/LogRecorder.h"

#include <iomanip>
#include <sstream>

namespace Brivane::Testing
{
namespace
{
// A line reads "| time | Tthread | category | level | message": the message follows the fourth " | ".
std::string MessageOf(const std::string& line)
{
    std::size_t start = 0;
    // For "| 12:00 | T3 | web | debug | hi\n" the fourth " | " comes after "debug", so start
    // points at "hi".
    for (int separator = 0; separator < 4 && start != std::string::npos; ++separator)
    {
        start = line.find(" | ", start);
        if (start != std::string::npos)
            start += 3;
    }
    // With fewer than four separators the whole line is kept, minus a trailing newline.
    std::string message = start == std::string::npos ? line : line.substr(start);
    if (!message.empty() && message.back() == '\n')
        message.pop_back();
    return message;
}
} // namespace

LogRecorder::LogRecorder(const std::string& categories)
{
    // The log goes to test.log in the temporary folder, followed by the caller's category lines.
    std::string configuration = "OutputFile " + dir.File("test.log") + "\nExtendedFilename 0\n" + categories;
    CLog::GetInstance()->Configure(dir.Write("log.conf", configuration), false, true);
    CLog::GetInstance()->SetListener(this);
}

LogRecorder::~LogRecorder()
{
    // The listener is cleared before the logger is destroyed, so no line reaches a recorder being
    // torn down.
    CLog::GetInstance()->SetListener(nullptr);
    CLog::DestroyInstance();
}

void LogRecorder::OnLogLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
}

std::vector<std::string> LogRecorder::Lines() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
}

std::vector<std::string> LogRecorder::Messages() const
{
    std::vector<std::string> messages;
    // Lines() copies under the lock, so parsing runs unlocked.
    for (const std::string& line : Lines())
        messages.push_back(MessageOf(line));
    return messages;
}

bool LogRecorder::Has(const std::string& category, int level, const std::string& message) const
{
    std::ostringstream tail;
    // Pads the category to 11 and the level name to 7 columns, left-aligned, as the lines are
    // written: "web" becomes "web" plus eight spaces. The trailing newline makes the message match
    // only whole.
    tail << std::left << " | " << std::setw(11) << category << " | " << std::setw(7) << LogLevelName(level) << " | "
         << message << "\n";
    for (const std::string& line : Lines())
    {
        // The size check keeps the offset of compare from going below zero.
        if (line.size() >= tail.str().size() &&
            line.compare(line.size() - tail.str().size(), std::string::npos, tail.str()) == 0)
            return true;
    }
    return false;
}
} // namespace Brivane::Testing
