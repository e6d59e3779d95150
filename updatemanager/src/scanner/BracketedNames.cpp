/*
 * Substitutes known names written between angle brackets, scanning from left to right.
 */
#include "updatemanager/src/scanner/BracketedNames.h"

namespace Brivane::UpdateManager
{
std::string ReplaceBracketedNames(std::string text, const BracketedNameLookup& lookup)
{
    std::size_t position = 0;
    for (;;)
    {
        std::size_t open = text.find('<', position);
        if (open == std::string::npos)
            break;
        std::size_t close = text.find('>', open + 1);
        if (close == std::string::npos)
            break;
        std::string replacement;
        if (lookup(text.substr(open + 1, close - open - 1), replacement))
        {
            text.replace(open, close - open + 1, replacement);
            // The scan resumes after the inserted text: "a<x>b" with x replaced by "yy" becomes
            // "ayyb", and the scan resumes at 3, the "b".
            position = open + replacement.size();
        }
        else
        {
            // An unknown name is kept, and the scan resumes past its ">".
            position = close + 1;
        }
    }
    return text;
}
} // namespace Brivane::UpdateManager
