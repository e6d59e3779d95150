#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace Brivane::Updater
{
/// The updater's command line, the process arguments after the program name:
///
///     --product-sku SKU [--server URL] [--affinity AFFINITY] [-- RELAUNCH_ARG [RELAUNCH_ARG ...]]
///
/// Options are matched whole and case-sensitively; any other argument before "--" is skipped. The argument
/// after an option is its value whatever it looks like ("--server --affinity" makes the server
/// "--affinity"), and a later value replaces an earlier one. Everything after "--" is the relaunch command,
/// each argument stored wrapped in double quotes (RelaunchCommand::Quote). The line is valid when it does
/// not end waiting for an option's value and names a SKU that is not empty. A plain value: any thread.
class UpdaterCommandLine
{
public:
    explicit UpdaterCommandLine(const std::vector<std::string>& arguments);

    bool IsValid() const { return valid; }
    const std::string& ProductSku() const { return productSku; }
    /// Empty when not given: the window then uses the built-in server.
    const std::string& Server() const { return server; }
    /// Empty when not given.
    const std::string& Affinity() const { return affinity; }
    /// The relaunch command as stored, each element quoted; filled also when the line is not valid.
    const std::vector<std::string>& RelaunchArguments() const { return relaunchArguments; }

    /// Writes the two usage lines, each followed by a newline and a flush.
    static void WriteUsage(std::ostream& out);

private:
    std::string productSku;
    std::string server;
    std::string affinity;
    std::vector<std::string> relaunchArguments;
    bool valid = false;
};
} // namespace Brivane::Updater
