/*
 * Turns text into percent-encoded URI pieces and strips passwords from URLs for log lines.
 * EncodeUriText is the shared encoder; RequestTarget runs it twice, first over the path and then
 * over the joined target.
 */
#include "updatemanager/src/network/UriText.h"

#include <cctype>
#include <string_view>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kIllegalInUri[] = "%<>{}|\\\"^`";
constexpr char kReservedInPath[] = "?#";
constexpr char kReservedInTarget[] = ";,";
} // namespace

std::string EncodeUriText(const std::string& text, const std::string& reserved)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text)
    {
        unsigned char byte = static_cast<unsigned char>(c);
        bool unreserved = std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~';
        // A character is escaped only when it is outside the unreserved set and is also a blank, a
        // control, a non-ASCII byte, illegal in a URI or in `reserved`. Other punctuation, such as
        // "/", stays.
        bool mustEncode = byte <= 0x20 || byte >= 0x7F ||
                          std::string_view(kIllegalInUri).find(c) != std::string_view::npos ||
                          reserved.find(c) != std::string::npos;
        if (!unreserved && mustEncode)
        {
            encoded += '%';
            // The byte becomes "%" and two uppercase hex digits: a blank (0x20) gives "%20".
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0xF];
        }
        else
        {
            encoded += c;
        }
    }
    return encoded;
}

std::string RequestTarget(const std::string& path, const std::string& query)
{
    // An empty path becomes "/". The query is appended unencoded here and goes only through the
    // second pass, which also escapes ";" and ",".
    std::string first = path.empty() ? "/" : EncodeUriText(path, kReservedInPath);
    if (!query.empty())
        first += "?" + query;
    return EncodeUriText(first, kReservedInTarget);
}

std::string UrlForLog(const std::string& url)
{
    std::size_t schemeEnd = url.find("://");
    std::size_t start = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    std::size_t authorityEnd = url.find_first_of("/?#", start);
    std::string authority =
        url.substr(start, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - start);
    std::size_t at = authority.rfind('@');
    std::size_t colon = authority.find(':');
    // Only a colon before the last "@" marks a password; "user@host:80" has none and is returned
    // unchanged.
    if (at == std::string::npos || colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, start + colon) + url.substr(start + at);
}
} // namespace Brivane::UpdateManager
