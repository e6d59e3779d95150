#pragma once

#include <string>
#include <vector>

namespace Brivane::Platform
{
/// One run of a program: what to start and the arguments it gets, each passed as it stands (no command
/// interpreter, so blanks, quotes and semicolons in an argument are only text).
struct ProgramCall
{
    std::string program;
    std::vector<std::string> arguments;

    /// The program and its arguments joined by single blanks, for log lines.
    std::string Text() const;
};

/// Starts the program (a name without "/" is looked up in PATH) with the call's arguments and the caller's
/// environment, and waits until it ends. Returns the wait status (0 when it exited with 0), or -1 when
/// the program could not be started. Blocks the calling thread for the whole run; any thread may call it.
int RunAndWait(const ProgramCall& call);
} // namespace Brivane::Platform
