#pragma once

#include <string>

namespace Brivane::UpdateManager
{
/// The request target that HttpRequest::Send puts on the wire for a URI's encoded path and query.
std::string RequestTarget(const std::string& path, const std::string& query);

/// Percent-encodes `text`: letters, digits and "-_.~" stay; blanks, controls, non-ASCII bytes and
/// "%<>{}|\^`" and double quotes are encoded, and so is every character of `reserved`.
std::string EncodeUriText(const std::string& text, const std::string& reserved);

/// `url` without the password of its user information, fit for log lines.
std::string UrlForLog(const std::string& url);
} // namespace Brivane::UpdateManager
