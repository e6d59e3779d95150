/*
 * Sets up and undoes the leftover process state used by the process tests, and gives the path of
 * the report program and its clean report. The constructor opens /dev/null and a pipe without
 * close-on-exec, blocks SIGPIPE and SIGUSR1 on the calling thread and ignores SIGPIPE, saving the
 * earlier mask and handler. The destructor puts them back and closes the three descriptors.
 */
#include "tests/platform/UncleanProcessState.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <stdexcept>

namespace Brivane::Testing
{
UncleanProcessState::UncleanProcessState()
{
    // The descriptor and the pipe are opened without close-on-exec on purpose, so a program
    // started in this scope would inherit them.
    descriptor = ::open("/dev/null", O_RDONLY);
    if (descriptor < 0 || ::pipe(pipeEnds) != 0)
        throw std::runtime_error("cannot open descriptors");
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    sigaddset(&blocked, SIGUSR1);
    // The earlier mask is saved so the destructor can restore it exactly.
    pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    previousBrokenPipes = signal(SIGPIPE, SIG_IGN);
}

UncleanProcessState::~UncleanProcessState()
{
    // The disposition is restored before the mask, so a SIGPIPE still pending is delivered under
    // the earlier disposition once unblocked.
    signal(SIGPIPE, previousBrokenPipes);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    ::close(descriptor);
}

std::string ProcessReportProgram()
{
    // The path comes from the BRIVANE_PROCESS_REPORT macro.
    return BRIVANE_PROCESS_REPORT;
}

std::string CleanProcessReport()
{
    // Every heading is followed by nothing: no descriptors beyond the standard streams, no blocked
    // or pending signals, and SIGPIPE at its default.
    return "descriptors\nblocked\npending\nsigpipe default\n";
}
} // namespace Brivane::Testing
