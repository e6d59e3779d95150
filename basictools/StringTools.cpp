/*
 * String helpers for replacing, splitting, quoting, escaping and case-insensitive comparison. The
 * two splitting strategies sit behind one SplitString entry that picks one by its wholeDelimiter
 * flag, and QuotedForLog escapes a text before quoting it.
 */
#include "basictools/StringTools.h"

#include <algorithm>
#include <cctype>
#include <string_view>

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to, bool& changed)
{
    changed = false;
    std::size_t position = text.find(from);
    while (position != std::string::npos)
    {
        changed = true;
        text.replace(position, from.size(), to);
        // Resuming after the inserted text keeps a replacement that contains `from` from being
        // matched again: replacing "a" by "aa" in "aa" gives "aaaa".
        position = text.find(from, position + to.size());
    }
    return text;
}

namespace
{
void SplitAtAnyOf(std::string_view text, std::vector<std::string>& out, std::string_view delimiters,
                  std::size_t maxPieces)
{
    // With no delimiter characters the whole text is one piece, and an empty text gives none.
    if (delimiters.empty())
    {
        if (!text.empty() && maxPieces > 0)
            out.emplace_back(text);
        return;
    }
    std::size_t appended = 0;
    // Starting at the first non-delimiter and jumping over separator runs means "a,,b," split at
    // "," gives only "a" and "b".
    std::size_t start = text.find_first_not_of(delimiters);
    while (start != std::string_view::npos && appended < maxPieces)
    {
        std::size_t end = text.find_first_of(delimiters, start);
        out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        ++appended;
        if (end == std::string_view::npos)
            break;
        start = text.find_first_not_of(delimiters, end);
    }
}

void SplitAtWhole(std::string_view text, std::vector<std::string>& out, std::string_view delimiter,
                  std::size_t maxPieces)
{
    if (delimiter.empty())
    {
        if (maxPieces > 0)
            out.emplace_back(text);
        return;
    }
    // Only one leading delimiter is skipped; after that every delimiter ends a piece, so
    // "--a----b" split at "--" gives "a", "", "b", and a trailing delimiter adds a final empty
    // piece.
    std::size_t start = text.substr(0, delimiter.size()) == delimiter ? delimiter.size() : 0;
    // Reaching maxPieces leaves the loop without appending the rest of the text.
    for (std::size_t appended = 0; appended < maxPieces; ++appended)
    {
        std::size_t end = text.find(delimiter, start);
        if (end == std::string_view::npos)
        {
            out.emplace_back(text.substr(start));
            return;
        }
        out.emplace_back(text.substr(start, end - start));
        start = end + delimiter.size();
    }
}
} // namespace

void SplitString(const char* text, std::size_t textLength, std::vector<std::string>& out, const char* delimiters,
                 std::size_t delimitersLength, bool wholeDelimiter, std::size_t maxPieces)
{
    std::string_view textView(text, textLength);
    std::string_view delimiterView(delimiters, delimitersLength);
    if (wholeDelimiter)
        SplitAtWhole(textView, out, delimiterView, maxPieces);
    else
        SplitAtAnyOf(textView, out, delimiterView, maxPieces);
}

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters)
{
    std::vector<std::string> pieces;
    SplitString(text.data(), text.size(), pieces, delimiters.data(), delimiters.size(), false, kUnlimitedPieces);
    return pieces;
}

std::string QuotedPath(const std::string& path)
{
    std::string quoted = "\"";
    for (char c : path)
    {
        // For a"b the result is "a&"b", outer quotes included.
        if (c == '"' || c == '&')
            quoted += '&';
        quoted += c;
    }
    return quoted + "\"";
}

std::string WithControlsEscaped(const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text)
    {
        unsigned char byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 upward pass unchanged; a newline becomes \x0a and a backslash becomes
        // \x5c.
        if (byte < 0x20 || byte == 0x7F || c == '\\')
        {
            escaped += "\\x";
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0xF];
        }
        else
        {
            escaped += c;
        }
    }
    return escaped;
}

std::string QuotedForLog(const std::string& path)
{
    return QuotedPath(WithControlsEscaped(path));
}

std::string CaseFolded(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix)
{
    // The size check comes first so that std::equal never reads past the end of text.
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(),
                                                      [](char a, char b) {
                                                          return std::tolower(static_cast<unsigned char>(a)) ==
                                                                 std::tolower(static_cast<unsigned char>(b));
                                                      });
}

bool EndsWith(std::string_view text, std::string_view end)
{
    // An empty end always matches.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}
