/*
 * Builds the relaunch list and turns it into the command to run. Quote wraps each command-line
 * argument, RecordEndOfRun may append the unquoted option, and Plan then gives a command whose
 * program path is element 0 without its quotes, or nothing.
 */
#include "updater/RelaunchCommand.h"

#include "basictools/HeaderConstants.h"

namespace Brivane::Updater
{
namespace
{
constexpr char kQuote = '"';

bool BeginsWithQuote(const std::string& text)
{
    return !text.empty() && text.front() == kQuote;
}

bool EndsWithQuote(const std::string& text)
{
    return !text.empty() && text.back() == kQuote;
}

bool NamesNoProgram(const std::vector<std::string>& relaunchArguments)
{
    // Every argument of the command line is quoted, so an unquoted "--disable-auto-update" in front can only
    // be the one that the end of the run appended.
    return relaunchArguments.empty() || relaunchArguments.front() == DisableAutoUpdateOption;
}
} // namespace

std::string RelaunchCommand::Quote(const std::string& argument)
{
    // An empty argument has no first or last character to test, so it becomes the two quotes
    // directly.
    if (argument.empty())
        return std::string(2, kQuote);
    std::string quoted = argument;
    // Each end is checked on its own: 'a"' becomes '"a"', and '"a"' is left as it is.
    if (!BeginsWithQuote(quoted))
        quoted.insert(quoted.begin(), kQuote);
    if (!EndsWithQuote(quoted))
        quoted.push_back(kQuote);
    return quoted;
}

void RelaunchCommand::RecordEndOfRun(std::vector<std::string>& relaunchArguments, bool updateCompleted)
{
    if (!updateCompleted)
        relaunchArguments.push_back(DisableAutoUpdateOption);
}

std::optional<RelaunchCommand> RelaunchCommand::Plan(bool relaunchRequested,
                                                     const std::vector<std::string>& relaunchArguments)
{
    if (!relaunchRequested || NamesNoProgram(relaunchArguments))
        return std::nullopt;
    return RelaunchCommand(relaunchArguments);
}

RelaunchCommand::RelaunchCommand(const std::vector<std::string>& relaunchArguments)
    : programPath(relaunchArguments.front()), arguments(relaunchArguments)
{
    // One quote is stripped from each end of the path the process is run from, while arguments
    // keeps element 0 quoted.
    if (BeginsWithQuote(programPath))
        programPath.erase(programPath.begin());
    if (EndsWithQuote(programPath))
        programPath.pop_back();
}
} // namespace Brivane::Updater
