/*
 * Starts Xvfb as a child process and learns its display number through a pipe: Xvfb writes the
 * number and a newline to the descriptor named by -displayfd once it accepts clients. The
 * constructor reads that line with a deadline, checks that it is all digits and keeps it as the
 * DISPLAY value. On failure it ends the server and throws with the messages Xvfb wrote to the
 * temporary folder.
 */
#include "tests/support/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace Brivane::Testing
{
namespace
{
constexpr auto kStartTimeout = std::chrono::seconds(30);

/// Both ends of a pipe, closed with the object unless released.
class Pipe
{
public:
    Pipe()
    {
        // O_CLOEXEC keeps both ends from leaking into other programs this process starts.
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    ~Pipe()
    {
        CloseWriteEnd();
        close(ends[0]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int ReadEnd() const { return ends[0]; }
    int WriteEnd() const { return ends[1]; }
    void CloseWriteEnd()
    {
        if (ends[1] >= 0)
            close(ends[1]);
        ends[1] = -1;
    }

private:
    int ends[2];
};

/// The newline-terminated line written to `descriptor`; empty when the writer closed it or time ran out.
std::string ReadLine(int descriptor, std::chrono::steady_clock::time_point deadline)
{
    std::string line;
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd request{descriptor, POLLIN, 0};
        // The time left is recomputed on each pass, so interruptions and one-byte reads cannot
        // stretch the wait; a deadline already past polls with zero and returns at once if nothing
        // is ready.
        const int ready = poll(&request, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return {};
        char c;
        const ssize_t got = read(descriptor, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return {};
        if (c == '\n')
            return line;
        line.push_back(c);
    }
}

bool IsDisplayNumber(const std::string& text)
{
    // At most five digits; a longer or non-numeric answer, such as the empty line returned after a
    // timeout, means no display.
    if (text.empty() || text.size() > 5)
        return false;
    for (char character : text)
    {
        const auto c = static_cast<unsigned char>(character);
        if (!std::isdigit(c))
            return false;
    }
    return true;
}
} // namespace

XvfbServer::XvfbServer(int width, int height, std::optional<int> display)
{
    Pipe displayReport;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    ChildProcess::Streams streams;
    streams.errorFile = folder.File("xvfb.log");
    streams.passedDescriptor = displayReport.WriteEnd();
    std::vector<std::string> arguments{"/usr/bin/Xvfb"};
    if (display)
        arguments.push_back(":" + std::to_string(*display));
    arguments.insert(arguments.end(), {"-displayfd", std::to_string(displayReport.WriteEnd()), "-screen", "0", screen,
                                       "-nolisten", "tcp", "-noreset"});
    server = std::make_unique<ChildProcess>(arguments, streams);
    // The parent's copy of the write end is closed after the start, so the read sees end of file
    // as soon as Xvfb exits without reporting, instead of waiting out the 30 s.
    displayReport.CloseWriteEnd();

    const std::string number = ReadLine(displayReport.ReadEnd(), std::chrono::steady_clock::now() + kStartTimeout);
    if (!IsDisplayNumber(number))
    {
        server.reset();
        throw std::runtime_error("Xvfb reported no display (got '" + number +
                                 "'); its messages: " + ReadWholeFile(folder.File("xvfb.log")));
    }
    displayName = ":" + number;
}
} // namespace Brivane::Testing
