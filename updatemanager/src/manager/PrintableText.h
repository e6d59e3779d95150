#pragma once

#include <string>

namespace Brivane::UpdateManager
{
/// A byte below 0x20 or 0x7F.
bool IsControlCharacter(char c);

/// A text from outside (the server, a caller) as it may stand in a log line: no line breaks or other control
/// characters, which are percent-encoded with blanks and bytes beyond ASCII.
std::string Printable(const std::string& text);
} // namespace Brivane::UpdateManager
