/*
 * Turns an optional text into one non-empty, tab-free record field and back again; UnescapeField
 * undoes EscapeField.
 */
#include "tests/helper/FieldEscaping.h"

#include <cstdio>

namespace Brivane::Testing
{
std::string EscapeField(const std::optional<std::string>& text)
{
    if (!text)
        return "-";
    std::string field = "=";
    for (char character : *text)
    {
        const auto byte = static_cast<unsigned char>(character);
        // Only bytes 0x21 to 0x7E other than '%' are kept, so "a b" becomes "=a%20b" and a tab
        // becomes "%09".
        if (byte > 0x20 && byte < 0x7f && byte != '%')
            field.push_back(static_cast<char>(byte));
        else
        {
            // Four bytes hold '%', two hex digits and the terminator.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            field += escaped;
        }
    }
    return field;
}

std::optional<std::string> UnescapeField(const std::string& field)
{
    // A "-" field or an empty one gives nullopt.
    if (field.empty() || field[0] != '=')
        return std::nullopt;
    std::string text;
    for (std::size_t i = 1; i < field.size(); ++i)
    {
        // A '%' without two bytes after it is copied literally: "=%4" gives "%4".
        if (field[i] == '%' && i + 2 < field.size())
        {
            text.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        }
        else
            text.push_back(field[i]);
    }
    return text;
}
} // namespace Brivane::Testing
