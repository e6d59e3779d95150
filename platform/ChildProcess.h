#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Brivane::Platform
{
/// A program started by path with an argument vector, without a command interpreter, standard input
/// from /dev/null and the other two streams shared with this process. The object stops the program when
/// it ends. Belongs to one thread.
class ChildProcess
{
public:
    /// Starts `program`; `arguments` follow the program path in its argument vector. Throws
    /// std::system_error when it cannot be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Id() const { return id; }

    /// Whether the program has ended (collected without waiting).
    bool HasExited();

    /// Asks the program to end (SIGTERM), waits at most `grace` and then kills it; collects it.
    void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    pid_t id = -1;
    bool exited = false;
};
} // namespace Brivane::Platform
