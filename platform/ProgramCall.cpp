/*
 * Builds a NULL-terminated argument vector with the program as element 0, starts it with
 * posix_spawnp and waits for it with waitpid.
 */
#include "platform/ProgramCall.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

// The process environment, handed to the child unchanged.
extern char** environ;

namespace Brivane::Platform
{
std::string ProgramCall::Text() const
{
    std::string text = program;
    for (const std::string& argument : arguments)
        text += " " + argument;
    return text;
}

int RunAndWait(const ProgramCall& call)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(call.program.c_str()));
    for (const std::string& argument : call.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t child = 0;
    if (posix_spawnp(&child, call.program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other failure returns -1 although the
    // child was started.
    while (waitpid(child, &status, 0) == -1)
    {
        if (errno != EINTR)
            return -1;
    }
    return status;
}
} // namespace Brivane::Platform
