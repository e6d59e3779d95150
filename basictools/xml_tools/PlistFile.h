#pragma once

#include <rapidxml/rapidxml.hpp>

#include <memory>
#include <string>

/// An XML property list, read and parsed once at construction and immutable afterwards.
///
/// A missing, empty, malformed or oversized file gives an object without a top-level dictionary, whose
/// lookups all give their defaults; construction never throws for such files. Nodes handed out stay
/// valid while the object lives. Belongs to the thread that made it.
class PlistFile
{
public:
    explicit PlistFile(const std::string& path);
    PlistFile(const PlistFile&) = delete;
    PlistFile& operator=(const PlistFile&) = delete;

    /// Whether the file holds a "plist" element with a "dict" element.
    bool HasDictionary() const;

    /// The node that follows the "key" element whose text is `key`, or null.
    rapidxml::xml_node<char>* FindValueNode(const std::string& key) const;

    /// The text of the "string" element that follows the key, else `defaultValue`.
    std::string GetString(const std::string& key, const std::string& defaultValue) const;

private:
    std::string buffer;
    std::unique_ptr<rapidxml::xml_document<char>> document;
    rapidxml::xml_node<char>* dict = nullptr;
};

/// The bundle version ("CFBundleVersion", else "CFBundleShortVersionString") normalised to three or four
/// decimal numbers ("01.02.003" gives "1.2.3"); empty when there is none or it has fewer than three parts.
std::string GetBundleVersion(const PlistFile& plist);
