// The test stand-in for the system's disk-image tool, forced unmount and opener. It is started through a
// link named "hdiutil", "umount" or "open" in a test folder, and everything it needs lies beside that link:
// - "calls": each run appends its tool name and arguments, separated by NUL bytes, and a line feed;
// - "<tool>.status": the exit status to give instead of acting (the opener exits with it after its run);
// - "open.lock" and the FIFO "open.started": the opener writes a byte into the FIFO, then waits for a shared
//   lock on "open.lock", which the test holds exclusively until it lets the opener go;
// - "<tool>.hang": the tool starts a child that sleeps for a minute (as a tool's helper process would), writes both
//   process numbers into "<tool>.pid" and a byte into the FIFO "<tool>.started", then waits until a signal ends it;
//   with "ignore-terminate" in the file, SIGTERM ends neither. Both keep the FIFO open, and the standard streams.
#include "tests/platform/tools/TestDiskImage.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

void RecordCall(const fs::path& folder, const std::string& tool, const std::vector<std::string>& arguments)
{
    std::string record = tool;
    for (const std::string& argument : arguments)
        record += '\0' + argument;
    record += '\n';
    int fd = open((folder / "calls").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd == -1)
        return;
    ssize_t written = write(fd, record.data(), record.size());
    (void)written;
    close(fd);
}

int ConfiguredStatus(const fs::path& folder, const std::string& tool)
{
    int status = 0;
    std::ifstream(folder / (tool + ".status")) >> status;
    return status;
}

// Opens the FIFO for the arrival's byte; -1 when the test does not wait there.
int OpenArrivalFifo(const fs::path& fifo)
{
    return open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

void SignalArrival(int started)
{
    if (started == -1)
        return;
    ssize_t written = write(started, "+", 1);
    (void)written;
}

void SignalArrival(const fs::path& fifo)
{
    int started = OpenArrivalFifo(fifo);
    SignalArrival(started);
    if (started != -1)
        close(started);
}

[[noreturn]] void Hang(const fs::path& folder, const std::string& tool)
{
    std::string mode;
    std::ifstream(folder / (tool + ".hang")) >> mode;
    if (mode == "ignore-terminate")
        signal(SIGTERM, SIG_IGN);
    int started = OpenArrivalFifo(folder / (tool + ".started"));
    pid_t child = fork();
    if (child == 0)
    {
        sleep(60);
        _exit(0);
    }
    std::ofstream(folder / (tool + ".pid")) << getpid() << ' ' << child;
    SignalArrival(started);
    for (;;)
        pause();
}

void WaitAtGate(const fs::path& folder)
{
    int lock = open((folder / "open.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (lock == -1)
        return;
    SignalArrival(folder / "open.started");
    flock(lock, LOCK_SH);
    close(lock);
}

int Attach(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 4 || arguments[0] != "attach" || arguments[2] != "-mountpoint" || fs::exists(arguments[3]))
        return 1;
    return Brivane::Testing::UnpackTestDiskImage(arguments[1], arguments[3]) ? 0 : 1;
}

int Unmount(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 2 || arguments[0] != "-f" || !fs::is_directory(arguments[1]))
        return 1;
    fs::remove_all(arguments[1]);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    fs::path self(argv[0]);
    std::string tool = self.filename().string();
    fs::path folder = self.parent_path();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    RecordCall(folder, tool, arguments);
    if (fs::exists(folder / (tool + ".hang")))
        Hang(folder, tool);
    int status = ConfiguredStatus(folder, tool);
    if (tool == "open")
    {
        WaitAtGate(folder);
        return arguments.size() == 2 && arguments[0] == "-W" ? status : 1;
    }
    if (status != 0)
        return status;
    if (tool == "hdiutil")
        return Attach(arguments);
    if (tool == "umount")
        return Unmount(arguments);
    return 2;
}
