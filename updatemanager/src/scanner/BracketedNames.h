#pragma once

#include <functional>
#include <string>

namespace Brivane::UpdateManager
{
/// Gives the replacement of a name written between "<" and ">"; false leaves the name as it is.
using BracketedNameLookup = std::function<bool(const std::string& name, std::string& replacement)>;

/// Replaces the bracketed names of `text` that `lookup` knows. The scan takes the next "<", then the
/// next ">" after it, and ends when either is missing; an inserted text is not scanned again, and a
/// name left as it is is passed over up to its ">".
std::string ReplaceBracketedNames(std::string text, const BracketedNameLookup& lookup);
} // namespace Brivane::UpdateManager
