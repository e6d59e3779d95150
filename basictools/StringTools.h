#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

/// Text with every occurrence of `from` (not empty) replaced by `to`; the search goes on after each
/// inserted `to`, so a replacement is never searched again. `changed` tells whether at least one was replaced.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to, bool& changed);

constexpr std::size_t kUnlimitedPieces = std::numeric_limits<std::size_t>::max();

/// Appends the pieces of a text to `out`, at most `maxPieces` of them (the rest of the text is dropped).
///
/// With `wholeDelimiter` false every character of the delimiter text separates; runs of separators give
/// no empty pieces. With `wholeDelimiter` true the delimiter text as a whole separates: one leading
/// delimiter is skipped, pieces may be empty, and the delimiter must not be empty.
void SplitString(const char* text, std::size_t textLength, std::vector<std::string>& out, const char* delimiters,
                 std::size_t delimitersLength, bool wholeDelimiter, std::size_t maxPieces);

/// The any-of-the-characters split of a whole string, without a piece limit.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters);

/// A path as the file-system library writes it to a stream: in double quotes, with "&" before an inner
/// double quote or "&".
std::string QuotedPath(const std::string& path);

/// A text from outside as it may stand in one log line: every control character (below 0x20, and 0x7F) and
/// the backslash written as "\xHH", so a name can neither break the line nor send a terminal a command.
std::string WithControlsEscaped(const std::string& text);

/// A path or name from outside as a log line shows it: QuotedPath of WithControlsEscaped.
std::string QuotedForLog(const std::string& path);

/// The text with its letters in lower case, byte by byte: the form in which names are compared that a file system
/// ignoring case takes as one.
std::string CaseFolded(std::string text);

/// Whether `text` begins with `prefix`, letters compared without regard to case.
bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix);

/// Whether `text` ends with `end`, byte for byte.
bool EndsWith(std::string_view text, std::string_view end);
