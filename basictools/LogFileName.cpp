/*
 * Derives the real log file name from the configured one, either by rotation through a small index
 * file kept beside the log or by a suffix taken from the local start time.
 */
#include "basictools/LogFileName.h"

#include "basictools/FileSystemTools.h"

#include <algorithm>
#include <fstream>

namespace
{
std::size_t RotationInsertionPoint(const std::string& name)
{
    std::size_t dot = name.rfind('.');
    // A dot followed by a separator lies in a folder name, so "/a.b/log" gets its index at the
    // end, while "/logs/app.txt" gets it before ".txt".
    if (dot == std::string::npos || name.find_first_of("/\\", dot) != std::string::npos)
        return name.size();
    return dot;
}

std::string RotatedLogFileName(std::string name, int logRotate)
{
    std::size_t insertAt = RotationInsertionPoint(name);
    std::string indexFile = name;
    indexFile.insert(insertAt, "_N");
    int index = 0;
    int stored = 0;
    std::ifstream previous(indexFile);
    // A missing or unreadable index file leaves index 0: the first run for "/logs/app.txt" writes
    // 0 to "/logs/app_N.txt" and returns "/logs/app_0.txt".
    if (previous >> stored)
        index = NextRotationIndex(stored, logRotate);
    previous.close();
    std::ofstream(indexFile, std::ios::out | std::ios::trunc) << index;
    return name.insert(insertAt, "_" + std::to_string(index));
}
} // namespace

int NextRotationIndex(int previous, int logRotate)
{
    // With logRotate 3, 2 becomes 0 and -5 gives -1 + 3 = 2; taking the remainder before adding 1
    // keeps INT_MAX from overflowing.
    int next = (previous % logRotate + 1) % logRotate;
    return next < 0 ? next + logRotate : next;
}

std::string ExtendedLogFileSuffix(std::time_t startTime)
{
    char buffer[64] = {};
    std::string text = ctime_r(&startTime, buffer) ? buffer : "";
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    std::replace(text.begin(), text.end(), ' ', '_');
    std::replace(text.begin(), text.end(), ':', '-');
    std::size_t lastUnderscore = text.rfind('_');
    std::size_t firstUnderscore = text.find('_');
    if (lastUnderscore == std::string::npos || text.size() < 5)
        return "_" + text;
    // The ctime text "Www Mmm dd hh:mm:ss yyyy" has become "Www_Mmm_dd_hh-mm-ss_yyyy"; the year
    // moves to the front and the weekday is dropped, giving "_yyyy_Mmm_dd_hh-mm-ss".
    std::string year = text.substr(lastUnderscore + 1);
    std::string rest = text.substr(0, text.size() - 5);
    return "_" + year + rest.substr(std::min(firstUnderscore, rest.size()));
}

std::string ResolveLogFileName(const std::string& outputFile, int logRotate, bool extendedFilename,
                               std::time_t startTime)
{
    std::string name = outputFile;
    if (name.find_first_of("/\\") == std::string::npos)
    {
        std::string desktop;
        GetSpecialFolder(SpecialFolder::Desktop, desktop);
        name = desktop + "/" + name;
    }
    if (logRotate >= 1)
        return RotatedLogFileName(name, logRotate);
    if (extendedFilename)
        return name + ExtendedLogFileSuffix(startTime);
    return name;
}
