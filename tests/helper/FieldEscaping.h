#pragma once

#include <optional>
#include <string>

namespace Brivane::Testing
{
/// The test helper's files hold one record per line, fields separated by tabs and never empty. A text
/// field is "=" followed by the text with printable ASCII other than blank and "%" kept and every other
/// byte written as "%" and two hexadecimal digits; a missing text is "-".
std::string EscapeField(const std::optional<std::string>& text);
std::optional<std::string> UnescapeField(const std::string& field);
} // namespace Brivane::Testing
