#pragma once

#include <signal.h>

#include <string>

namespace Brivane::Testing
{
/// For one scope, this process holds what a program it starts must not receive: a descriptor and a pipe
/// opened without close-on-exec, SIGPIPE and SIGUSR1 blocked on the calling thread, SIGPIPE ignored (as the
/// network libraries and the updater leave them). The end of the scope puts everything back.
class UncleanProcessState
{
public:
    UncleanProcessState();
    ~UncleanProcessState();
    UncleanProcessState(const UncleanProcessState&) = delete;
    UncleanProcessState& operator=(const UncleanProcessState&) = delete;

    /// One of the descriptors opened without close-on-exec.
    int Descriptor() const { return descriptor; }

private:
    int descriptor;
    int pipeEnds[2];
    sigset_t previousMask;
    sighandler_t previousBrokenPipes;
};

/// The test program that reports what it received (descriptors, signal mask, pending signals, SIGPIPE's
/// disposition) into the file named by its argument.
std::string ProcessReportProgram();

/// That program's report when it received nothing of ours.
std::string CleanProcessReport();
} // namespace Brivane::Testing
