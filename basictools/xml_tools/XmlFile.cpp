/*
 * Reads an XML file through the platform's size-limited regular-file reader and parses it in place
 * with rapidxml, after a separate pass has checked its element nesting depth. Read problems are
 * logged and give an empty buffer. Parse problems become a CException whose message names the
 * file, gives the parser's text and quotes an excerpt from the failing place.
 */
#include "basictools/xml_tools/XmlFile.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/xml_tools/XmlNestingDepth.h"
#include "platform/RegularFile.h"

namespace
{
constexpr char kCategory[] = "description";
constexpr std::size_t kMaxLocationLength = 100;

std::string Location(const std::string& buffer, const char* where)
{
    // A null position gives an empty excerpt; otherwise up to 100 bytes are copied, ending before
    // a NUL or newline or just after the first ">".
    std::size_t position = where ? static_cast<std::size_t>(where - buffer.data()) : buffer.size();
    std::string location;
    while (position < buffer.size() && location.size() < kMaxLocationLength)
    {
        char c = buffer[position++];
        if (c == '\0' || c == '\n')
            break;
        location += c;
        if (c == '>')
            break;
    }
    return location;
}

std::string ParseErrorMessage(const std::string& path, const std::string& what, const std::string& location)
{
    return "Failed to parse file: " + path + "\nwith message: \"" + what + "\"\nat location: " + location;
}

// The file's bytes as ReadFileContents gives them; `outcome` tells how the reading ended.
std::string ReadXmlFileBytes(const std::string& path, Brivane::Platform::FileRead& outcome)
{
    using Brivane::Platform::FileRead;
    std::string content;
    std::string problem;
    outcome = Brivane::Platform::ReadRegularFile(path, kMaxXmlFileSize, content, problem);
    // TooLarge is not logged here; LoadXmlFile turns it into an exception, while ReadFileContents
    // passes it on without a message.
    if (outcome == FileRead::EndedEarly)
        Brivane::Log(kCategory, LogLevel::Error, "Unexpected end of file while reading: ", path);
    else if (outcome == FileRead::Failed)
        Brivane::Log(kCategory, LogLevel::Error, "Error reading: ", path);
    else if (outcome == FileRead::NotRegular)
        Brivane::Log(kCategory, LogLevel::Error, problem);
    return content;
}
} // namespace

std::string ReadFileContents(const std::string& path)
{
    Brivane::Platform::FileRead outcome;
    return ReadXmlFileBytes(path, outcome);
}

bool LoadXmlFile(const std::string& path, rapidxml::xml_document<char>& document, std::string& buffer, bool fullParse)
{
    Brivane::Platform::FileRead outcome;
    buffer = ReadXmlFileBytes(path, outcome);
    if (outcome == Brivane::Platform::FileRead::TooLarge)
        throw Brivane::CException(
            ParseErrorMessage(path, "file larger than " + std::to_string(kMaxXmlFileSize) + " bytes", ""), __FILE__,
            __LINE__);
    // An empty buffer covers a missing, unreadable, non-regular or empty file alike.
    if (buffer.empty())
        return false;
    try
    {
        // Deep nesting must be a parse error, not a stack overflow in the recursive parser.
        const char* tooDeep = nullptr;
        // The depth pass reads the buffer with the parse's own flags before the in-place parse
        // alters it.
        Brivane::XmlNestingDepth(buffer.data(), fullParse ? rapidxml::parse_full : rapidxml::parse_default,
                                 kMaxXmlNestingDepth, tooDeep);
        if (tooDeep)
            throw rapidxml::parse_error("element nesting too deep", const_cast<char*>(tooDeep));
        if (fullParse)
            document.parse<rapidxml::parse_full>(buffer.data());
        else
            document.parse<rapidxml::parse_default>(buffer.data());
    }
    catch (const rapidxml::parse_error& error)
    {
        ThrowXmlParseError(error, buffer, path);
    }
    return true;
}

void ThrowXmlParseError(const rapidxml::parse_error& error, const std::string& buffer, const std::string& path)
{
    const char* where = error.where<char>();
    // The parser's position is used only if it lies within buffer, its terminating zero included;
    // any other position gives an empty location.
    bool inside = where && where >= buffer.data() && where <= buffer.data() + buffer.size();
    throw Brivane::CException(ParseErrorMessage(path, error.what(), Location(buffer, inside ? where : nullptr)),
                              __FILE__, __LINE__);
}
