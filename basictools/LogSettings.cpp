/*
 * Maps log levels to their names and back through one table indexed by level, so the table's order
 * must match the LogLevel values.
 */
#include "basictools/LogSettings.h"

namespace
{
const char* const kLevelNames[] = {"debug", "info", "notice", "warning", "error", "except", "assert"};
constexpr int kLevelCount = 7;
} // namespace

const char* LogLevelName(int level)
{
    return level >= 0 && level < kLevelCount ? kLevelNames[level] : "unknown";
}

bool LogLevelFromName(const std::string& name, int& level)
{
    for (int candidate = 0; candidate < kLevelCount; ++candidate)
    {
        // Comparison is exact and case-sensitive, so "Debug" matches no level.
        if (name == kLevelNames[candidate])
        {
            level = candidate;
            return true;
        }
    }
    return false;
}
