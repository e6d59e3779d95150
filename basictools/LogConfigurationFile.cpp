/*
 * Parses a log configuration line by line. Each line is cleaned, checked and split; "PERF_" keys
 * are skipped silently, known keys set fields of the settings, and any other key names a category
 * with its minimum level. DebugAllFlag is held in the reader and affects only the category lines
 * that come after it.
 */
#include "basictools/LogConfigurationFile.h"

#include "basictools/StringTools.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iomanip>
#include <vector>

namespace
{
constexpr std::size_t kMaxLineLength = 255;
constexpr char kPerfPrefix[] = "PERF_";

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Reads a leading decimal int (blanks and a sign allowed, stops at the first non-digit);
// false when there is no number or it does not fit an int.
bool ReadLeadingInt(const std::string& text, int& value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno only on failure, so it is cleared first; "12abc" reads 12, while "abc" or
    // a number beyond the int range returns false.
    errno = 0;
    long long number = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || number < INT_MIN || number > INT_MAX)
        return false;
    value = static_cast<int>(number);
    return true;
}

// The leading number of a switch value, saturated to the int range; 0 without digits.
int SwitchValue(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    long long number = std::strtoll(begin, &end, 10);
    if (end == begin)
        return 0;
    // For example, "1" switches on, "yes" reads 0 and switches off, and "99999999999" saturates to
    // INT_MAX.
    return number < INT_MIN ? INT_MIN : number > INT_MAX ? INT_MAX : static_cast<int>(number);
}

void Print(std::ostream& out, const std::string& text)
{
    out << text << std::endl;
}

class ConfigurationReader
{
public:
    ConfigurationReader(LogSettings& settings, bool verbose, std::ostream& out)
        : settings(settings), verbose(verbose), out(out)
    {
    }

    void ReadLine(std::string line)
    {
        // Carriage returns are removed before the length test, so CRLF files count the same as LF
        // files.
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        if (line.size() > kMaxLineLength)
        {
            Print(out, "## WARNING : this line is ignored as longer than 255 characters");
            return;
        }
        if (line.find_first_not_of(" \t") == std::string::npos)
            return;
        // A comment sign counts only in the first column; line[0] exists because blank lines have
        // already returned.
        if (StartsWith(line, "//") || line[0] == '#')
            return;
        std::vector<std::string> fields = SplitString(line, "\t ");
        if (fields.size() != 2)
        {
            // PERF_ keys are passed over silently, whatever their field count.
            if (!StartsWith(fields[0], kPerfPrefix))
                Print(out, "## WARNING : this line is ignored as not well-formed " + line);
            return;
        }
        if (!StartsWith(fields[0], kPerfPrefix))
            ReadSetting(fields[0], fields[1]);
    }

private:
    void ReadSetting(const std::string& key, const std::string& value)
    {
        if (key == "OutputFile")
        {
            Print(out, "## OutputFile : " + value);
            settings.outputFile = value;
        }
        else if (key == "ExtendedFilename")
        {
            Print(out, "## ExtendedFilename : " + value);
            // Rotation wins in either order: after LogRotate 2, ExtendedFilename is ignored, and
            // LogRotate 2 after ExtendedFilename 1 clears it.
            if (settings.logRotate == 0)
                settings.extendedFilename = SwitchValue(value) >= 1;
        }
        else if (key == "LogRotate")
        {
            Print(out, "## LogRotate : " + value);
            settings.logRotate = SwitchValue(value);
            if (settings.logRotate >= 1)
                settings.extendedFilename = false;
        }
        else if (key == "LogInRelease")
        {
            Print(out, "## LogInRelease : " + value);
            settings.logInRelease = SwitchValue(value) >= 1;
        }
        else if (key == "LogOutputColors")
        {
            Print(out, "## LogOutputColors : " + value);
            settings.outputColors = SwitchValue(value) >= 1;
        }
        else if (key == "DebugAllFlag")
        {
            Print(out, "## DebugAllFlag : " + value);
            // A value without a leading number, or one outside the int range, turns the flag off.
            if (!ReadLeadingInt(value, debugAll))
                debugAll = 0;
        }
        else
        {
            ReadCategory(key, value);
        }
    }

    void ReadCategory(const std::string& category, const std::string& levelName)
    {
        if (verbose)
            out << "## Category : " << std::left << std::setw(12) << category << " level : " << levelName << std::endl;
        int level = LogLevel::Debug;
        // With DebugAllFlag at 1 or more, each later category gets Debug whatever its level text,
        // even an unknown one; otherwise an unknown level name falls back to Error.
        if (debugAll < 1 && !LogLevelFromName(levelName, level))
        {
            out << "Log level " << levelName << " not existing." << std::endl;
            level = LogLevel::Error;
        }
        // emplace keeps an existing entry, so the first line for a repeated category wins.
        settings.categoryMinLevel.emplace(category, level);
    }

    LogSettings& settings;
    const bool verbose;
    std::ostream& out;
    int debugAll = 0;
};
} // namespace

void ReadLogConfiguration(std::istream& in, LogSettings& settings, bool verbose, std::ostream& out)
{
    ConfigurationReader reader(settings, verbose, out);
    std::string line;
    while (std::getline(in, line))
        reader.ReadLine(std::move(line));
}
