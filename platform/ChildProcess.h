#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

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

/// A program started from a ProgramCall (a name without "/" is looked up in PATH) with the caller's
/// environment, standard input from /dev/null and the other two streams shared with this process (unless the
/// Setup names others), and nothing else of ours: no other descriptor, no blocked signal, the default SIGPIPE
/// disposition. The object stops the program when it ends. Belongs to one thread.
class ChildProcess
{
public:
    /// How the program is wired beyond the defaults. The descriptors stay the caller's: the program gets copies.
    struct Setup
    {
        /// The descriptors of ours that become the program's standard output and error.
        int output = 1;
        int error = 2;
        /// A descriptor of ours that the program keeps under the same number; -1 for none.
        int kept = -1;
        /// The program receives SIGTERM when the thread that started it ends, so that nothing it starts
        /// outlives a test program that dies.
        bool endsWithStartingThread = false;
        /// The program leads a process group of its own, which Terminate and Stop signal as a whole: the
        /// programs that it starts in turn end with it instead of living on with our standard output and error.
        bool ownProcessGroup = false;
    };

    /// Starts the program; throws std::system_error when it cannot be started (it is missing, cannot be
    /// executed, or no process can be made).
    ChildProcess(const ProgramCall& call, const Setup& setup);
    explicit ChildProcess(const ProgramCall& call);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Id() const { return id; }

    /// Whether the program has ended (collected without waiting).
    bool HasExited();

    /// Waits until the program ends; its wait status (0 when it exited with 0), -1 when it cannot be told.
    int Wait();

    /// Asks the program (its group, when it has one) to end (SIGTERM) without waiting for it; nothing once it
    /// has been collected.
    void Terminate();

    /// Nothing when the program has ended. Otherwise asks it (its group) to end (SIGTERM), waits at most `grace`
    /// for the program's end, then kills what is left of it (of its group); collects it.
    void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    /// Whether the program has ended, without collecting it.
    bool HasEnded();
    /// Sends `signal` to the program (its group) until it is collected: till then its number names nothing else.
    void Signal(int signal);

    pid_t id = -1;
    bool ownProcessGroup = false;
    bool exited = false;
    int status = -1; // the wait status once exited, -1 when it could not be collected
};

/// Starts the program and waits until it ends. Returns the wait status (0 when it exited with 0), or -1 when
/// the program could not be started. Blocks the calling thread for the whole run; any thread may call it.
int RunAndWait(const ProgramCall& call);
} // namespace Brivane::Platform
