#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace Brivane::Testing
{
namespace
{
constexpr auto kGraceTime = std::chrono::seconds(10);

int OpenOrThrow(const std::string& path, int flags)
{
    const int descriptor = open(path.empty() ? "/dev/null" : path.c_str(), flags | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    return descriptor;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void BecomeProgram(char* const* argv, pid_t parent, const int (&streams)[3], int passedDescriptor)
{
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
        _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int standard = 0; standard < 3; ++standard)
    {
        // dup2 onto itself would keep the close-on-exec flag (the test program may run without stdin).
        const bool moved = streams[standard] == standard ? fcntl(standard, F_SETFD, 0) == 0
                                                         : dup2(streams[standard], standard) == standard;
        if (!moved)
            _exit(127);
    }
    if (passedDescriptor >= 0 && fcntl(passedDescriptor, F_SETFD, 0) != 0)
        _exit(127);
    execv(argv[0], argv);
    _exit(127);
}
} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const Streams& streams)
{
    if (arguments.empty())
        throw std::invalid_argument("a child process needs a program");
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const int descriptors[3] = {OpenOrThrow("", O_RDONLY),
                                OpenOrThrow(streams.outputFile, O_WRONLY | O_CREAT | O_TRUNC),
                                OpenOrThrow(streams.errorFile, O_WRONLY | O_CREAT | O_TRUNC)};
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0)
        BecomeProgram(argv.data(), parent, descriptors, streams.passedDescriptor);
    const int forkError = errno;
    for (int descriptor : descriptors)
        close(descriptor);
    if (pid < 0)
        throw std::runtime_error("cannot start " + arguments.front() + ": " + std::strerror(forkError));
}

ChildProcess::~ChildProcess()
{
    if (status)
        return;
    Terminate();
    if (!WaitFor(kGraceTime))
    {
        kill(pid, SIGKILL);
        WaitFor(kGraceTime);
    }
}

std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status)
    {
        int raw = 0;
        const pid_t ended = waitpid(pid, &raw, WNOHANG);
        if (ended == pid)
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        else if (ended < 0 && errno != EINTR)
            status = 127;
        else if (std::chrono::steady_clock::now() >= deadline)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
}

void ChildProcess::Terminate()
{
    if (!status)
        kill(pid, SIGTERM);
}
} // namespace Brivane::Testing
