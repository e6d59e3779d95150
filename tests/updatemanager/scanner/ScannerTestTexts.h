#pragma once

#include <boost/property_tree/json_parser.hpp>

#include <sstream>
#include <string>

namespace Brivane::Testing
{
inline boost::property_tree::ptree ParseJson(const std::string& text)
{
    std::istringstream in(text);
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(in, tree);
    return tree;
}

/// The tree as compact JSON, its members in their order (which ptree's == does not compare).
inline std::string JsonText(const boost::property_tree::ptree& tree)
{
    std::ostringstream out;
    boost::property_tree::write_json(out, tree, false);
    return out.str();
}

/// The expected text with its "$PATH" replaced by the path the test made.
inline std::string WithPath(std::string text, const std::string& path)
{
    std::size_t place = text.find("$PATH");
    return place == std::string::npos ? text : text.replace(place, 5, path);
}
} // namespace Brivane::Testing
