#include "basictools/xml_tools/XmlNestingDepth.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cstring>

namespace Brivane
{
namespace
{
// The parser's own character classes, so that names, values and text end where its own reading ends them.
using Tables = rapidxml::internal::lookup_tables<0>;
using Table = unsigned char[256];

bool Is(const Table& table, char c)
{
    return table[static_cast<unsigned char>(c)] != 0;
}

const char* Skip(const char* p, const Table& table)
{
    while (Is(table, *p))
        ++p;
    return p;
}

// Just after the first `terminator` at or after `p`; null when the text ends first.
const char* After(const char* p, const char* terminator)
{
    const char* found = std::strstr(p, terminator);
    return found ? found + std::strlen(terminator) : nullptr;
}

// Past the attributes that start at `p`; null where the parser would stop with an error. Character
// references are not expanded: an expansion never moves the end of a value, it may only fail.
const char* SkipAttributes(const char* p)
{
    while (Is(Tables::lookup_attribute_name, *p))
    {
        p = Skip(Skip(p + 1, Tables::lookup_attribute_name), Tables::lookup_whitespace);
        if (*p != '=')
            return nullptr;
        p = Skip(p + 1, Tables::lookup_whitespace);
        char quote = *p;
        if (quote != '\'' && quote != '"')
            return nullptr;
        p = Skip(p + 1, quote == '\'' ? Tables::lookup_attribute_data_1 : Tables::lookup_attribute_data_2);
        if (*p != quote)
            return nullptr;
        p = Skip(p + 1, Tables::lookup_whitespace);
    }
    return p;
}

// Past a DOCTYPE from just after "<!DOCTYPE ": to its ">", over a bracketed subset as a whole.
const char* SkipDoctype(const char* p)
{
    while (*p != '>')
    {
        if (*p == '\0')
            return nullptr;
        if (*p++ != '[')
            continue;
        for (int depth = 1; depth > 0; ++p)
        {
            if (*p == '\0')
                return nullptr;
            depth += *p == '[' ? 1 : *p == ']' ? -1 : 0;
        }
    }
    return p + 1;
}

bool IsXmlDeclaration(const char* p)
{
    return (p[0] == 'x' || p[0] == 'X') && (p[1] == 'm' || p[1] == 'M') && (p[2] == 'l' || p[2] == 'L') &&
           Is(Tables::lookup_whitespace, p[3]);
}

// Past a node from just after its "<" that is no element: a declaration or processing instruction ("?"),
// or a comment, CDATA section, DOCTYPE or other "<!" node; null where the parser would stop with an error.
const char* SkipOtherNode(const char* p, int flags)
{
    if (*p == '?')
    {
        ++p;
        if (!IsXmlDeclaration(p))
            return (flags & rapidxml::parse_pi_nodes) && !Is(Tables::lookup_node_name, *p) ? nullptr : After(p, "?>");
        p += 4;
        if (!(flags & rapidxml::parse_declaration_node))
            return After(p, "?>");
        p = SkipAttributes(Skip(p, Tables::lookup_whitespace));
        return p && p[0] == '?' && p[1] == '>' ? p + 2 : nullptr;
    }
    if (p[1] == '-' && p[2] == '-')
        return After(p + 3, "-->");
    if (std::strncmp(p + 1, "[CDATA[", 7) == 0)
        return After(p + 8, "]]>");
    if (std::strncmp(p + 1, "DOCTYPE", 7) == 0 && Is(Tables::lookup_whitespace, p[8]))
        return SkipDoctype(p + 9);
    return After(p + 1, ">");
}
} // namespace

int XmlNestingDepth(const char* text, int flags, int limit, const char*& tooDeep)
{
    tooDeep = nullptr;
    const char* p = text;
    if (static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
        static_cast<unsigned char>(p[2]) == 0xBF)
        p += 3;
    int depth = 0;
    int deepest = 0;
    while (true)
    {
        // Between nodes: at the top only blanks may come, inside an element any text.
        p = Skip(p, depth == 0 ? Tables::lookup_whitespace : Tables::lookup_text);
        if (*p != '<')
            return deepest;
        if (depth > 0 && p[1] == '/')
        {
            p = Skip(Skip(p + 2, Tables::lookup_node_name), Tables::lookup_whitespace);
            if (*p != '>')
                return deepest;
            ++p;
            --depth;
            continue;
        }
        const char* start = p++;
        if (*p == '?' || *p == '!')
        {
            p = SkipOtherNode(p, flags);
            if (!p)
                return deepest;
            continue;
        }
        const char* nameEnd = Skip(p, Tables::lookup_node_name);
        if (nameEnd == p)
            return deepest;
        p = SkipAttributes(Skip(nameEnd, Tables::lookup_whitespace));
        if (!p)
            return deepest;
        bool selfClosing = p[0] == '/' && p[1] == '>';
        if (!selfClosing && *p != '>')
            return deepest;
        deepest = std::max(deepest, depth + 1);
        if (depth + 1 > limit)
        {
            tooDeep = start;
            return deepest;
        }
        if (selfClosing)
            p += 2;
        else
        {
            ++p;
            ++depth;
        }
    }
}
} // namespace Brivane
