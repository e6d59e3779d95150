/*
 * Parses one helper command string against an exact grammar, with nothing trimmed. ReadLiteral and
 * ReadQuoted move a shared cursor forward only when they match. Every branch requires the cursor
 * to end exactly at the end of the text, so trailing bytes make a command Malformed. A default
 * HelperCommand is Malformed, which is why the failure paths return {}. HelperCommandWord maps
 * kinds back to the words that HelperScript uses as keys.
 */
#include "tests/helper/HelperCommandGrammar.h"

namespace Brivane::Testing
{
namespace
{
// The length argument keeps the NUL inside the set; constructing from the literal alone would stop
// at it.
const std::string kUnquotable("\"\r\n\0", 4);

// Reads QUOTED at `position`; on success `position` is just past the closing quote.
bool ReadQuoted(const std::string& text, std::size_t& position, std::string& value)
{
    if (position >= text.size() || text[position] != '"')
        return false;
    // The first quote, CR, LF or NUL after the opening quote must be a quote. "" is accepted and
    // gives an empty value.
    std::size_t close = text.find_first_of(kUnquotable, position + 1);
    if (close == std::string::npos || text[close] != '"')
        return false;
    value = text.substr(position + 1, close - position - 1);
    position = close + 1;
    return true;
}

bool ReadLiteral(const std::string& text, std::size_t& position, const std::string& literal)
{
    // A remainder shorter than `literal` never compares equal, so matching at the end of the text
    // fails.
    if (text.compare(position, literal.size(), literal) != 0)
        return false;
    position += literal.size();
    return true;
}

HelperCommand Parsed(HelperCommand::Kind kind, std::optional<std::string> home = std::nullopt, std::string path = {})
{
    return {kind, std::move(home), std::move(path)};
}

HelperCommand ParseInstall(const std::string& text, std::size_t position)
{
    std::optional<std::string> home;
    std::string value, path;
    // A home is present only when a quote directly follows "INSTALL ". Both forms then need two
    // spaces before COMMAND: `INSTALL "/h"  COMMAND "/p"` and `INSTALL  COMMAND "/p"`.
    if (text.compare(position, 1, "\"") == 0)
    {
        if (!ReadQuoted(text, position, value) || !ReadLiteral(text, position, " "))
            return {};
        home = value;
    }
    if (!ReadLiteral(text, position, " COMMAND ") || !ReadQuoted(text, position, path) || position != text.size())
        return {};
    return Parsed(HelperCommand::Kind::Install, home, path);
}
} // namespace

HelperCommand ParseHelperCommand(const std::string& text)
{
    // These are whole-string matches, so "GETVERSION " with a trailing space is Malformed.
    if (text == "GETVERSION")
        return Parsed(HelperCommand::Kind::GetVersion);
    if (text == "CREABDP")
        return Parsed(HelperCommand::Kind::CreateSharedFolder);
    std::size_t position = 0;
    if (ReadLiteral(text, position, "INSTALL "))
        return ParseInstall(text, position);
    std::string path;
    if (ReadLiteral(text, position, "UNINSTA ") && ReadQuoted(text, position, path) && position == text.size())
        return Parsed(HelperCommand::Kind::Uninstall, std::nullopt, path);
    return {};
}

std::string HelperCommandWord(HelperCommand::Kind kind)
{
    switch (kind)
    {
    case HelperCommand::Kind::GetVersion:
        return "GETVERSION";
    case HelperCommand::Kind::CreateSharedFolder:
        return "CREABDP";
    case HelperCommand::Kind::Install:
        return "INSTALL";
    case HelperCommand::Kind::Uninstall:
        return "UNINSTA";
    // Malformed falls through to the shared fallback, which any value outside the cases also
    // reaches.
    case HelperCommand::Kind::Malformed:
        break;
    }
    return "MALFORMED";
}
} // namespace Brivane::Testing
