/*
 * Wraps the tree library's JSON reader with a size cap and a nesting cap that are checked before
 * parsing, and reissues every parse error under the source's name. Streams go through ReadLimited
 * and files through ReadRegularFile, and both end in ReadJsonText, the only function that calls
 * read_json.
 */
#include "basictools/JsonFile.h"

#include "platform/RegularFile.h"

#include <boost/property_tree/json_parser.hpp>

#include <sstream>

namespace Brivane
{
namespace
{
using boost::property_tree::json_parser::json_parser_error;

std::string TooLargeProblem()
{
    return "file larger than " + std::to_string(kMaxJsonTextSize) + " bytes";
}

std::string ReadLimited(std::istream& in, const std::string& sourceName)
{
    std::string text;
    char chunk[64 * 1024];
    // The comma operator runs the read and then tests gcount, so a last partial chunk, which sets
    // failbit, is still appended, and a failed stream yields empty text. Stopping once past the
    // cap keeps at most the cap plus one chunk in memory.
    while (in.read(chunk, sizeof chunk), in.gcount() > 0)
    {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxJsonTextSize)
            throw json_parser_error(TooLargeProblem(), sourceName, 0);
    }
    return text;
}

// The line where the nesting of arrays and objects first passes the limit, or 0. Up to the first
// unbalanced closing bracket (where the reader stops anyway) the count equals the reader's depth.
unsigned long LineOfTooDeepNesting(const std::string& text)
{
    int depth = 0;
    unsigned long line = 1;
    bool inString = false;
    bool escaped = false;
    for (char c : text)
    {
        if (c == '\n')
            ++line;
        // Brackets inside strings don't count, and the escaped flag keeps \" from ending a string,
        // so "a\"[" adds no depth.
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            // With the cap of 256, the 257th unclosed "[" or "{" reports its line; newlines inside
            // strings still advance the line count.
            if (++depth > kMaxJsonNestingDepth)
                return line;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return 0;
}
} // namespace

void ReadJsonText(const std::string& text, boost::property_tree::ptree& tree, const std::string& sourceName)
{
    if (text.size() > kMaxJsonTextSize)
        throw json_parser_error(TooLargeProblem(), sourceName, 0);
    if (unsigned long line = LineOfTooDeepNesting(text))
        throw json_parser_error("nesting deeper than " + std::to_string(kMaxJsonNestingDepth) + " levels", sourceName,
                                line);
    std::istringstream textStream(text);
    try
    {
        // read_json reading from a stream has no file name, so its error is rethrown with
        // sourceName and the same line.
        boost::property_tree::read_json(textStream, tree);
    }
    catch (const json_parser_error& error)
    {
        throw json_parser_error(error.message(), sourceName, error.line());
    }
}

void ReadJsonStream(std::istream& in, boost::property_tree::ptree& tree, const std::string& sourceName)
{
    ReadJsonText(ReadLimited(in, sourceName), tree, sourceName);
}

bool ReadJsonFileText(const std::string& path, std::string& text, std::string& problem)
{
    using Platform::FileRead;
    std::string detail;
    switch (Platform::ReadRegularFile(path, kMaxJsonTextSize, text, detail))
    {
    case FileRead::Complete:
        return true;
    case FileRead::CannotOpen:
        problem = "cannot open file";
        return false;
    case FileRead::NotRegular:
        problem = "not a regular file";
        return false;
    case FileRead::TooLarge:
        problem = TooLargeProblem();
        return false;
    // Covers any other outcome of ReadRegularFile; its own detail text is dropped.
    default:
        problem = "cannot read file";
        return false;
    }
}

void ReadJsonFile(const std::string& path, boost::property_tree::ptree& tree)
{
    std::string text;
    std::string problem;
    if (!ReadJsonFileText(path, text, problem))
        throw json_parser_error(problem, path, 0);
    ReadJsonText(text, tree, path);
}
} // namespace Brivane
