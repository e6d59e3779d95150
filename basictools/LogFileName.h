#pragma once

#include <ctime>
#include <string>

/// Turns the configured output file into the file the log goes to:
/// a bare name goes to the desktop folder; with rotation (`logRotate` >= 1) the name gets "_<index>"
/// before its extension and the index advances in the "_N" index file beside it; otherwise, with
/// `extendedFilename`, the start date is appended ("log.txt" becomes "log.txt_2026_Dec_14_16-22-00").
std::string ResolveLogFileName(const std::string& outputFile, int logRotate, bool extendedFilename,
                               std::time_t startTime);

/// The suffix that the date form appends for a start at `startTime` (local time).
std::string ExtendedLogFileSuffix(std::time_t startTime);

/// The next rotation index after `previous`, in 0..logRotate-1 (`logRotate` >= 1), for any stored value.
int NextRotationIndex(int previous, int logRotate);
