#pragma once

#include <optional>
#include <string>

namespace Brivane::Testing
{
/// A helper command read by its exact grammar:
///   "GETVERSION" | "CREABDP" | "UNINSTA" SP QUOTED | "INSTALL" SP [QUOTED SP] SP "COMMAND" SP QUOTED
/// where QUOTED is a double quote, bytes other than a double quote, CR, LF and NUL, and a double quote.
/// Anything else is Malformed.
struct HelperCommand
{
    enum class Kind
    {
        GetVersion,
        CreateSharedFolder,
        Install,
        Uninstall,
        Malformed,
    };

    Kind kind = Kind::Malformed;
    /// INSTALL: the home, when the command carries one.
    std::optional<std::string> home;
    /// INSTALL and UNINSTA: the path between the quotes.
    std::string path;
};

HelperCommand ParseHelperCommand(const std::string& text);

/// The command word of a kind ("GETVERSION", ...), "MALFORMED" for Malformed.
std::string HelperCommandWord(HelperCommand::Kind kind);
} // namespace Brivane::Testing
