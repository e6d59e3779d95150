#include "platform/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace Brivane::Platform
{
std::string ProgramCall::Text() const
{
    std::string text = program;
    for (const std::string& argument : arguments)
        text += " " + argument;
    return text;
}

namespace
{
// A descriptor of ours numbered 3 or above (close-on-exec), so that wiring the standard streams cannot replace it.
int AboveStandardStreams(int descriptor)
{
    if (descriptor > 2)
        return descriptor;
    int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    ::close(descriptor);
    return moved;
}

// What follows runs in the new process between fork and exec: async-signal-safe calls only.

// `source` becomes `target`; a target that is its own source keeps what it is (closed, it stays closed).
bool Wire(int source, int target)
{
    // dup2 onto itself would keep close-on-exec.
    if (source == target)
        return ::fcntl(target, F_SETFD, 0) == 0 || errno == EBADF;
    return ::dup2(source, target) == target;
}

bool WireStandardStreams(const ChildProcess::Setup& setup)
{
    if (!Wire(setup.output, 1) || !Wire(setup.error, 2))
        return false;
    int input = ::open("/dev/null", O_RDONLY);
    if (input < 0 || !Wire(input, 0))
        return false;
    if (input != 0)
        ::close(input);
    return setup.kept < 3 || ::fcntl(setup.kept, F_SETFD, 0) == 0;
}

// Closes the descriptors from `low` up to `end`, `end` excluded.
void CloseBetween(int low, int end)
{
    if (low >= end || ::close_range(static_cast<unsigned>(low), static_cast<unsigned>(end - 1), 0) == 0)
        return;
    for (int descriptor = low; descriptor < end; ++descriptor)
        ::close(descriptor);
}

// Descriptors that some library opened without close-on-exec are closed all the same: only the program's
// standard streams, `kept` and the start report (closed by the exec) stay.
void CloseAllBut(int kept, int report)
{
    int first = kept > 2 && kept < report ? kept : report;
    int second = kept > report ? kept : report;
    CloseBetween(3, first);
    CloseBetween(first + 1, second);
    ::closefrom(second + 1);
}

// Becomes the program, or writes errno into `report` and ends with 127.
[[noreturn]] void BecomeProgram(char* const* argv, const ChildProcess::Setup& setup, pid_t parent, int report)
{
    if (setup.ownProcessGroup && ::setpgid(0, 0) != 0)
        ::_exit(127);
    if (setup.endsWithStartingThread && (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent))
        ::_exit(127);
    if (WireStandardStreams(setup))
    {
        CloseAllBut(setup.kept, report);
        // The program starts as from a shell: nothing blocked, a broken pipe ends it (we ignore SIGPIPE).
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execvp(argv[0], argv);
    }
    int error = errno;
    ssize_t written = ::write(report, &error, sizeof error);
    (void)written;
    ::_exit(127);
}

// Reads the start report to its end: the errno of a program that could not start, 0 for one that was started.
int ReadStartReport(int report)
{
    int error = 0;
    ssize_t got;
    do
        got = ::read(report, &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(report);
    return got > 0 ? error : 0;
}
} // namespace

ChildProcess::ChildProcess(const ProgramCall& call, const Setup& setup) : ownProcessGroup(setup.ownProcessGroup)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(call.program.c_str()));
    for (const std::string& argument : call.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The program's side writes errno into the report when it cannot start; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot start " + call.program);
    report[0] = AboveStandardStreams(report[0]);
    report[1] = AboveStandardStreams(report[1]);
    const pid_t parent = ::getpid();
    id = report[0] < 0 || report[1] < 0 ? -1 : ::fork();
    if (id == 0)
        BecomeProgram(argv.data(), setup, parent, report[1]);
    const int forkError = errno;
    // Made here too, so that the group is there for a signal however soon; after the exec this fails harmlessly.
    if (id > 0 && ownProcessGroup)
        ::setpgid(id, id);
    ::close(report[1]);
    if (id < 0)
    {
        ::close(report[0]);
        throw std::system_error(forkError, std::generic_category(), "cannot start " + call.program);
    }
    if (int error = ReadStartReport(report[0]); error != 0)
    {
        Wait();
        throw std::system_error(error, std::generic_category(), "cannot start " + call.program);
    }
}

ChildProcess::ChildProcess(const ProgramCall& call) : ChildProcess(call, Setup()) {}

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

bool ChildProcess::HasEnded()
{
    if (exited)
        return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
    return info.si_pid == id;
}

void ChildProcess::Signal(int signal)
{
    // A program that has ended but is not collected yet keeps its process number, and so does its group.
    if (!exited)
        ::kill(ownProcessGroup ? -id : id, signal);
}

void ChildProcess::Terminate()
{
    Signal(SIGTERM);
}

void ChildProcess::Stop(std::chrono::milliseconds grace)
{
    if (HasExited())
        return;
    Terminate();
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (!HasEnded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Signal(SIGKILL);
    Wait();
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
