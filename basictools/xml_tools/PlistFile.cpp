/*
 * Loads an XML property list once and answers string lookups from its top-level dictionary, where
 * each "key" element is followed by its value. Any load failure leaves the dictionary null, so
 * every lookup gives its default.
 */
#include "basictools/xml_tools/PlistFile.h"

#include "basictools/StringTools.h"
#include "basictools/xml_tools/XmlFile.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace
{
std::string_view NameOf(const rapidxml::xml_node<char>* node)
{
    return {node->name(), node->name_size()};
}

std::string_view ValueOf(const rapidxml::xml_node<char>* node)
{
    return {node->value(), node->value_size()};
}

// Reads a version piece as strtoul does (blanks and a sign allowed, stops at the first non-digit).
bool ReadVersionPiece(const std::string& piece, unsigned long& number)
{
    const char* begin = piece.c_str();
    char* end = nullptr;
    errno = 0;
    // errno is cleared first so that ERANGE can only come from this call; "3b" reads as 3, while
    // "b" fails.
    number = std::strtoul(begin, &end, 10);
    return end != begin && errno != ERANGE;
}
} // namespace

PlistFile::PlistFile(const std::string& path) : document(std::make_unique<rapidxml::xml_document<char>>())
{
    try
    {
        // The parsed nodes point into buffer, a member that lives as long as the document.
        if (!LoadXmlFile(path, *document, buffer, false))
            return;
    }
    catch (const std::exception&)
    {
        return;
    }
    rapidxml::xml_node<char>* plist = document->first_node("plist");
    dict = plist ? plist->first_node("dict") : nullptr;
}

bool PlistFile::HasDictionary() const
{
    return dict != nullptr;
}

rapidxml::xml_node<char>* PlistFile::FindValueNode(const std::string& key) const
{
    if (!dict)
        return nullptr;
    for (rapidxml::xml_node<char>* child = dict->first_node(); child; child = child->next_sibling())
    {
        // Only direct children of the dictionary are searched and the first matching key wins; a
        // key that is the last child gives null.
        if (NameOf(child) == "key" && ValueOf(child) == key)
            return child->next_sibling();
    }
    return nullptr;
}

std::string PlistFile::GetString(const std::string& key, const std::string& defaultValue) const
{
    rapidxml::xml_node<char>* node = FindValueNode(key);
    if (node && NameOf(node) == "string")
        return std::string(ValueOf(node));
    return defaultValue;
}

std::string GetBundleVersion(const PlistFile& plist)
{
    std::string version = plist.GetString("CFBundleVersion", "");
    if (version.empty())
        version = plist.GetString("CFBundleShortVersionString", "");
    // Splitting at any "." drops empty pieces, so "1..2.3" still counts as three parts.
    std::vector<std::string> pieces = SplitString(version, ".");
    if (pieces.size() < 3)
        return {};
    std::string normalised;
    for (std::size_t i = 0; i < 3; ++i)
    {
        unsigned long number = 0;
        if (!ReadVersionPiece(pieces[i], number))
            return {};
        normalised += (i ? "." : "") + std::to_string(number);
    }
    unsigned long fourth = 0;
    // A fourth part that does not read as a number is dropped rather than failing the whole
    // version: "1.2.3.x" gives "1.2.3".
    if (pieces.size() >= 4 && ReadVersionPiece(pieces[3], fourth))
        normalised += "." + std::to_string(fourth);
    return normalised;
}
