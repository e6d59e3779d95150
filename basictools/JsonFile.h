#pragma once

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <istream>
#include <string>

namespace Brivane
{
/// Largest JSON text that ReadJsonStream parses, and deepest nesting of arrays and objects it accepts:
/// the tree library's reader recurses once per level, so deeper input would overflow the stack.
constexpr std::size_t kMaxJsonTextSize = 16 * 1024 * 1024;
constexpr int kMaxJsonNestingDepth = 256;

/// Reads JSON from `in` into `tree` as boost::property_tree::read_json does, within the limits above.
/// Throws json_parser_error whose text names `sourceName` ("<unspecified file>" when it is empty) and
/// the line; a failed stream reads as empty input.
void ReadJsonStream(std::istream& in, boost::property_tree::ptree& tree, const std::string& sourceName);

/// ReadJsonStream of a text already read.
void ReadJsonText(const std::string& text, boost::property_tree::ptree& tree, const std::string& sourceName);

/// The text of a regular file of at most kMaxJsonTextSize bytes. A link at the path's last name, a named
/// pipe, a device or a folder is refused at once, never waited on. False with `problem` set: "cannot open
/// file", "not a regular file", "file larger than ... bytes" or "cannot read file".
bool ReadJsonFileText(const std::string& path, std::string& text, std::string& problem);

/// ReadJsonFileText and ReadJsonText of a file; a file that cannot be read throws json_parser_error
/// "<path>: " followed by the problem.
void ReadJsonFile(const std::string& path, boost::property_tree::ptree& tree);
} // namespace Brivane
