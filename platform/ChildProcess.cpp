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
    // Descriptors that some library opened without close-on-exec stay ours all the same.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The program starts as from a shell: nothing blocked, a broken pipe ends it (we block and ignore SIGPIPE).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int result = ::posix_spawnp(&id, call.program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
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
