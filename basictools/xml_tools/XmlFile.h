#pragma once

#include <rapidxml/rapidxml.hpp>

#include <cstddef>
#include <string>

/// Largest XML file that LoadXmlFile parses, and deepest element nesting it accepts.
constexpr std::size_t kMaxXmlFileSize = 16 * 1024 * 1024;
constexpr int kMaxXmlNestingDepth = 256;

/// The whole content of a regular file of at most kMaxXmlFileSize bytes; empty when it cannot be opened,
/// is larger, or is no regular file (a link, a named pipe, a device: logged, never waited on). A short
/// read keeps the full size with zero bytes where nothing arrived, and is logged.
std::string ReadFileContents(const std::string& path);

/// Reads a regular file into `buffer` and parses it in place into `document` (the nodes point into
/// `buffer`). False for a missing, empty or non-regular file; a malformed, oversized or too deeply
/// nested file raises Brivane::CException with the text of ThrowXmlParseError.
bool LoadXmlFile(const std::string& path, rapidxml::xml_document<char>& document, std::string& buffer, bool fullParse);

/// Raises the CException that names the file, the parser's message and the failing place.
[[noreturn]] void ThrowXmlParseError(const rapidxml::parse_error& error, const std::string& buffer,
                                     const std::string& path);
