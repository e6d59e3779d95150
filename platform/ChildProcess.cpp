#include "platform/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>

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

ChildProcess::ChildProcess(const ProgramCall& call)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(call.program.c_str()));
    for (const std::string& argument : call.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int result = ::posix_spawnp(&id, call.program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        throw std::system_error(result, std::generic_category(), "cannot start " + call.program);
}

ChildProcess::~ChildProcess()
{
    Stop();
}

bool ChildProcess::HasExited()
{
    if (!exited)
    {
        int collected = 0;
        pid_t result = ::waitpid(id, &collected, WNOHANG);
        if (result == id)
            status = collected;
        exited = result == id || (result < 0 && errno == ECHILD);
    }
    return exited;
}

int ChildProcess::Wait()
{
    while (!exited)
    {
        int collected = 0;
        pid_t result = ::waitpid(id, &collected, 0);
        if (result == id)
            status = collected;
        exited = result == id || (result < 0 && errno != EINTR);
    }
    return status;
}

void ChildProcess::Stop(std::chrono::milliseconds grace)
{
    if (HasExited())
        return;
    ::kill(id, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (!HasExited() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!HasExited())
    {
        ::kill(id, SIGKILL);
        Wait();
    }
}

int RunAndWait(const ProgramCall& call)
{
    try
    {
        return ChildProcess(call).Wait();
    }
    catch (const std::system_error&)
    {
        return -1;
    }
}
} // namespace Brivane::Platform
