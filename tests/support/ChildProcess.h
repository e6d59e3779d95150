#pragma once

#include "platform/ChildProcess.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Brivane::Testing
{
/// A program that a test starts by path with an argument vector (no shell), as the platform starts one. Its
/// standard input is /dev/null; its standard output and error go to the files named in Streams, or to
/// /dev/null. It receives SIGTERM when the thread that started it ends, so a test program that dies leaves
/// nothing running; start long-lived programs from the main thread. The destructor ends a program still
/// running (SIGTERM, then SIGKILL after a grace time). One thread uses an object.
class ChildProcess
{
public:
    struct Streams
    {
        std::string outputFile;
        std::string errorFile;
        /// A descriptor of the test program that the child keeps open under the same number (-1: none).
        int passedDescriptor = -1;
    };

    /// Throws std::runtime_error when the program cannot be started, a missing program included.
    ChildProcess(const std::vector<std::string>& arguments, const Streams& streams);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Id() const { return process->Id(); }

    /// Waits until the program ends or `timeout` passes: its exit status (128 + the signal number when a
    /// signal ended it), or nothing while it still runs.
    std::optional<int> WaitFor(std::chrono::milliseconds timeout);

    /// Sends SIGTERM.
    void Terminate() { process->Terminate(); }

private:
    std::unique_ptr<Platform::ChildProcess> process;
};
} // namespace Brivane::Testing
