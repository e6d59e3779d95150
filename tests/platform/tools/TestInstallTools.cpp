/*
 * Gives a test one temporary folder in which a single test binary stands in for the platform's
 * disk-image, unmount and opener tools, and points the platform's tool settings at it for the
 * object's lifetime. The test and the tool share only files in that folder: a "calls" log read
 * back by Calls, a "<tool>.status" file per tool, and the hang, pid, lock and FIFO files of
 * HangingTool and OpenerGate. HangingTool and OpenerGate each make a FIFO whose read end the test
 * polls to learn that a run has arrived. OpenerGate holds an exclusive flock that only Release
 * lets go.
 */
#include "tests/platform/tools/TestInstallTools.h"

#include "platform/standins/InstallTools.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>

namespace Brivane::Testing
{
TestInstallTools::TestInstallTools()
{
    // All three links lead to the same binary; only the link name differs.
    for (const char* tool : {"hdiutil", "umount", "open"})
        std::filesystem::create_symlink(BRIVANE_TEST_INSTALL_TOOL, ToolPath(tool));
    // Registered only after the links exist, so any run started from here on finds them.
    Platform::SetInstallToolSettingsForTesting(
        {ToolPath("hdiutil"), ToolPath("umount"), ToolPath("open"), MountPointBase()});
}

TestInstallTools::~TestInstallTools()
{
    // Empty settings put the system's own tools back, as the header describes.
    Platform::SetInstallToolSettingsForTesting({});
}

std::vector<TestInstallTools::Call> TestInstallTools::Calls() const
{
    std::vector<Call> calls;
    std::ifstream in(folder.File("calls"), std::ios::binary);
    std::string line;
    // A missing "calls" file leaves the stream failed, so the result is simply empty.
    while (std::getline(in, line))
    {
        Call call;
        std::size_t start = 0;
        // Fields are separated by NUL bytes: the tool name first, then one argument per field.
        std::size_t end = line.find('\0');
        call.tool = line.substr(0, end);
        // Example: "open\0-a\0X" gives tool "open" and arguments "-a" and "X"; a line with no NUL
        // has no arguments, and a trailing NUL adds one empty argument.
        while (end != std::string::npos)
        {
            start = end + 1;
            end = line.find('\0', start);
            call.arguments.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        }
        calls.push_back(call);
    }
    return calls;
}

void TestInstallTools::SetExitStatus(const std::string& tool, int status)
{
    // The file holds the status as decimal text, e.g. "3".
    folder.Write(tool + ".status", std::to_string(status));
}

void TestInstallTools::Remove(const std::string& tool)
{
    // Removing a link that is already gone returns false without throwing.
    std::filesystem::remove(ToolPath(tool));
}

// Prints e.g. "open [-a] [X]" so that a failed comparison shows each argument.
std::ostream& operator<<(std::ostream& out, const TestInstallTools::Call& call)
{
    out << call.tool;
    for (const std::string& argument : call.arguments)
        out << " [" << argument << "]";
    return out;
}

namespace
{
// A FIFO that a test tool writes a byte into when it arrives where the test waits for it; opened for reading at once,
// so that the tool's write does not block.
int OpenArrivalFifo(const std::string& path)
{
    // Throws when the path already exists, so only one HangingTool or OpenerGate per FIFO name can
    // live at a time.
    if (mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("cannot create the FIFO " + path);
    // Without O_NONBLOCK, opening the read end would block until a writer appeared.
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

bool WaitForArrival(int fifo, std::chrono::milliseconds timeout)
{
    pollfd entry{fifo, POLLIN, 0};
    // poll returns 0 on timeout and -1 on error; both count as not arrived.
    if (poll(&entry, 1, static_cast<int>(timeout.count())) != 1)
        return false;
    char byte = 0;
    // Readiness caused only by a hang-up makes read return 0, which also counts as not arrived.
    return read(fifo, &byte, 1) == 1;
}

// A tool's child ends at once when it is signalled with the tool; this only bounds the test.
constexpr std::chrono::milliseconds kChildEndLimit(10000);

// Waits until nothing holds the FIFO open for writing any more, after reading what is left in it; false when something
// still does after `timeout`.
bool WaitForHangUp(int fifo, std::chrono::milliseconds timeout)
{
    // The FIFO is non-blocking, so this drain stops at -1 when it is empty but a writer remains,
    // or at 0 when none does.
    char byte = 0;
    while (read(fifo, &byte, 1) == 1)
        continue;
    pollfd entry{fifo, POLLIN, 0};
    // Only POLLHUP counts as success: plain readable data would mean a writer is still there.
    return poll(&entry, 1, static_cast<int>(timeout.count())) == 1 && (entry.revents & POLLHUP) != 0;
}
} // namespace

HangingTool::HangingTool(const TestInstallTools& tools, const std::string& tool, bool ignoresTerminate)
    : hangPath(tools.ToolPath(tool + ".hang")), pidPath(tools.ToolPath(tool + ".pid")),
      fifoPath(tools.ToolPath(tool + ".started")), fifo(OpenArrivalFifo(fifoPath))
{
    // The hang file's text is the mode: "ignore-terminate" or "terminate".
    std::ofstream(hangPath) << (ignoresTerminate ? "ignore-terminate" : "terminate");
}

HangingTool::~HangingTool()
{
    // The hang file goes first, so that runs starting during teardown act normally instead of
    // hanging.
    std::filesystem::remove(hangPath);
    Kill();
    close(fifo);
    unlink(fifoPath.c_str());
}

bool HangingTool::WaitUntilReached(std::chrono::milliseconds timeout)
{
    return WaitForArrival(fifo, timeout);
}

bool HangingTool::RunIsGone() const
{
    pid_t id = 0;
    std::ifstream(pidPath) >> id;
    // ESRCH appears only once the process has been reaped, not while it is a zombie; the hang-up
    // then shows that nothing else holds the FIFO for writing.
    return id > 0 && kill(id, 0) == -1 && errno == ESRCH && WaitForHangUp(fifo, kChildEndLimit);
}

void HangingTool::Kill()
{
    pid_t id = 0;
    pid_t child = 0;
    // The pid file holds the run's id, then its child's; a missing or unreadable value stays 0 and
    // is skipped.
    std::ifstream(pidPath) >> id >> child;
    for (pid_t process : {id, child})
    {
        if (process > 0)
            kill(process, SIGKILL);
    }
}

OpenerGate::OpenerGate(const TestInstallTools& tools)
    : lockPath(tools.ToolPath("open.lock")), fifoPath(tools.ToolPath("open.started")), fifo(OpenArrivalFifo(fifoPath))
{
    // The test takes this exclusive lock at once and keeps it until Release; letting it go is what
    // lets the opener continue.
    lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fifo == -1 || lock == -1 || flock(lock, LOCK_EX) != 0)
        throw std::runtime_error("cannot set up the opener's gate in " + lockPath);
}

OpenerGate::~OpenerGate()
{
    Release();
    close(fifo);
    unlink(fifoPath.c_str());
    // Unlinked only after Release has unlocked and closed the descriptor.
    unlink(lockPath.c_str());
}

bool OpenerGate::WaitUntilReached(std::chrono::milliseconds timeout)
{
    return WaitForArrival(fifo, timeout);
}

void OpenerGate::Release()
{
    // Setting lock to -1 below makes repeated calls, including the destructor's, do nothing.
    if (lock == -1)
        return;
    flock(lock, LOCK_UN);
    close(lock);
    lock = -1;
}
} // namespace Brivane::Testing
