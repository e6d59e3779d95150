#pragma once

namespace Brivane
{
/// The deepest element nesting that rapidxml reaches while it parses `text` (NUL-terminated) with `flags`
/// (rapidxml::parse_default or rapidxml::parse_full). Without recursion, the text is read as that parser
/// reads it: element and attribute names, quoted values, comments, declarations, processing instructions,
/// CDATA sections and DOCTYPE with its internal subset; so the count is never below the parser's own
/// recursion, whatever the text. A self-closing element counts as a level. Reading ends where the parser
/// would stop with an error (the depth so far is then the answer), or at the first element that passes
/// `limit`: its "<" goes to `tooDeep`, which stays null otherwise. Any thread.
int XmlNestingDepth(const char* text, int flags, int limit, const char*& tooDeep);
} // namespace Brivane
