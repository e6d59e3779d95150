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
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> vector{program};
    vector.insert(vector.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : vector)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int result = ::posix_spawn(&id, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        throw std::system_error(result, std::generic_category(), "cannot start " + program);
}

ChildProcess::~ChildProcess()
{
    Stop();
}

bool ChildProcess::HasExited()
{
    if (!exited)
    {
        int status;
        pid_t result = ::waitpid(id, &status, WNOHANG);
        exited = result == id || (result < 0 && errno == ECHILD);
    }
    return exited;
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
        int status;
        ::waitpid(id, &status, 0);
        exited = true;
    }
}
} // namespace Brivane::Platform
