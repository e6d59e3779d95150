#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <string>

/// Log levels, as passed by call sites and read from configuration files.
namespace LogLevel
{
enum : int
{
    Debug = 0,
    Info = 1,
    Notice = 2,
    Warning = 3,
    Error = 4,
    Except = 5,
    Assert = 6,
};
}

/// The name of a level ("debug" ... "assert"); "unknown" for a value outside 0..6.
const char* LogLevelName(int level);

/// The level whose name is `name`; false when it names none of the seven.
bool LogLevelFromName(const std::string& name, int& level);

/// Everything a log configuration file decides. A configuration replaces the whole record.
struct LogSettings
{
    std::map<std::string, int, std::less<>> categoryMinLevel;
    std::string outputFile;
    int logRotate = 0;
    bool extendedFilename = true;
    bool logInRelease = false;
    bool outputColors = true;
    bool outputFileActive = false;
    std::fstream file;
};
