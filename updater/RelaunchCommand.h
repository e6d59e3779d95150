#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Brivane::Updater
{
/// The command that replaces the updater's process when its run ends, and the relaunch list it comes from.
///
/// The list holds the command line's relaunch arguments, each wrapped in double quotes (Quote), then, when
/// the update did not complete, "--disable-auto-update" unquoted (RecordEndOfRun). The program to run is
/// element 0 without its surrounding quotes; its argument vector is the list exactly as stored, element 0
/// included, so the arguments keep their quotes. A list that names no program (empty, or only the
/// appended "--disable-auto-update") relaunches nothing. A plain value: any thread.
class RelaunchCommand
{
public:
    /// Exit status when the relaunch was attempted and the process was not replaced.
    static constexpr int kFailedStatus = 1;

    /// A relaunch argument as the list stores it: a double quote is put in front unless it begins with one
    /// and added at the end unless it ends with one; an empty argument becomes two double quotes.
    static std::string Quote(const std::string& argument);

    /// The end of the run: appends "--disable-auto-update" when the update did not complete, whether or not
    /// a relaunch was requested.
    static void RecordEndOfRun(std::vector<std::string>& relaunchArguments, bool updateCompleted);

    /// The command to run, or nothing when no relaunch was requested or the list names no program.
    static std::optional<RelaunchCommand> Plan(bool relaunchRequested,
                                               const std::vector<std::string>& relaunchArguments);

    /// Element 0 with one leading double quote removed, then one trailing double quote.
    const std::string& ProgramPath() const { return programPath; }
    /// The whole list as stored, element 0 included.
    const std::vector<std::string>& Arguments() const { return arguments; }

private:
    explicit RelaunchCommand(const std::vector<std::string>& relaunchArguments);

    std::string programPath;
    std::vector<std::string> arguments;
};
} // namespace Brivane::Updater
