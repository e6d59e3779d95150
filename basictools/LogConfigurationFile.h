#pragma once

#include "basictools/LogSettings.h"

#include <istream>
#include <ostream>

/// Reads the lines of a log configuration file into `settings`, printing what it reads to `out`.
///
/// Lines are "key value" pairs separated by blanks; "//" or "#" at the very start makes a comment;
/// malformed lines and lines longer than 255 characters are reported and skipped, never the end of the
/// reading. `verbose` adds the category lines' echo.
void ReadLogConfiguration(std::istream& in, LogSettings& settings, bool verbose, std::ostream& out);
