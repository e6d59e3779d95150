/*
 * Starts a test's child program through the platform ChildProcess with standard output and error
 * sent to files, waits for it with a bound, and stops it on destruction. The output files close
 * when the constructor returns.
 */
#include "tests/support/ChildProcess.h"

#include "tests/support/PollUntil.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Brivane::Testing
{
namespace
{
// Time between SIGTERM and SIGKILL when the destructor stops a program still running.
constexpr auto kGraceTime = std::chrono::seconds(10);

/// A file opened for the program's output, closed at the end of the scope.
class OutputFile
{
public:
    // An empty path sends the stream to /dev/null; otherwise the file is created or truncated with
    // mode 0600.
    explicit OutputFile(const std::string& path)
        : descriptor(open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))
    {
        if (descriptor < 0)
            throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    ~OutputFile() { close(descriptor); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int Descriptor() const { return descriptor; }

private:
    int descriptor;
};
} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const Streams& streams)
{
    if (arguments.empty())
        throw std::invalid_argument("a child process needs a program");
    // Both descriptors close when the constructor returns, so they are only usable while the
    // platform object is being built.
    const OutputFile output(streams.outputFile);
    const OutputFile errors(streams.errorFile);
    Platform::ChildProcess::Setup setup;
    setup.output = output.Descriptor();
    setup.error = errors.Descriptor();
    setup.kept = streams.passedDescriptor;
    // Gives the SIGTERM-on-thread-end behaviour the header describes.
    setup.endsWithStartingThread = true;
    process = std::make_unique<Platform::ChildProcess>(
        Platform::ProgramCall{arguments.front(), std::vector<std::string>(arguments.begin() + 1, arguments.end())},
        setup);
}

ChildProcess::~ChildProcess()
{
    process->Stop(kGraceTime);
}

std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds timeout)
{
    // Polls HasExited, so a program still running after the timeout yields nullopt instead of
    // blocking.
    if (!PollUntil([&] { return process->HasExited(); }, timeout))
        return std::nullopt;
    const int status = process->Wait();
    // A status of -1 from Wait is reported as 127.
    if (status == -1)
        return 127;
    // Shell-style encoding: a normal exit gives its code, and SIGKILL (9) gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
} // namespace Brivane::Testing
