#pragma once

#include "tests/support/TempDir.h"

#include <chrono>
#include <string>
#include <vector>

namespace Brivane::Testing
{
/// Points the platform's install tools at the test tool for one scope: links named "hdiutil", "umount" and
/// "open" in a temporary folder, and the mount-point base "<folder>/Volumes/updatemanager" (not created).
/// The test disk-image tool unpacks a test disk image (TestDiskImage.h) into the mount point, the test
/// unmount removes the mount point, the test opener only records its run; each records its arguments.
/// At the end the system's own settings are restored.
class TestInstallTools
{
public:
    struct Call
    {
        std::string tool;
        std::vector<std::string> arguments;
        bool operator==(const Call& other) const { return tool == other.tool && arguments == other.arguments; }
    };

    TestInstallTools();
    ~TestInstallTools();
    TestInstallTools(const TestInstallTools&) = delete;
    TestInstallTools& operator=(const TestInstallTools&) = delete;

    /// Every run of a tool so far, in order.
    std::vector<Call> Calls() const;

    /// The tool exits with `status` instead of acting (the opener after its run).
    void SetExitStatus(const std::string& tool, int status);

    /// Removes the tool's link, so that it cannot be started.
    void Remove(const std::string& tool);

    std::string MountPointBase() const { return folder.File("Volumes/updatemanager"); }
    std::string ToolPath(const std::string& tool) const { return folder.File(tool); }

private:
    TempDir folder;
};

std::ostream& operator<<(std::ostream& out, const TestInstallTools::Call& call);

/// Makes a test tool hang from construction on: each run starts a child that sleeps and waits until a signal ends it,
/// SIGTERM included unless `ignoresTerminate` (the child then ignores it too). At the end of the scope the tool acts
/// again, and a run still hanging is killed with its child.
class HangingTool
{
public:
    HangingTool(const TestInstallTools& tools, const std::string& tool, bool ignoresTerminate = false);
    ~HangingTool();
    HangingTool(const HangingTool&) = delete;
    HangingTool& operator=(const HangingTool&) = delete;

    /// Waits until a run has begun to hang; false when none did within the time.
    bool WaitUntilReached(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    /// Whether the run that hung is gone: ended, and collected by the process that started it, and its child ended
    /// too (waited for a few seconds: a killed process takes a moment to go), so that none of them holds the
    /// standard output and error of the test any more.
    bool RunIsGone() const;

    /// Kills the run that hung and its child (it may be called more than once).
    void Kill();

private:
    std::string hangPath;
    std::string pidPath;
    std::string fifoPath;
    int fifo = -1;
};

/// Holds the test opener inside its run from construction until Release (or the end of the scope).
class OpenerGate
{
public:
    explicit OpenerGate(const TestInstallTools& tools);
    ~OpenerGate();
    OpenerGate(const OpenerGate&) = delete;
    OpenerGate& operator=(const OpenerGate&) = delete;

    /// Waits until an opener has come to the gate; false when none came within the time.
    bool WaitUntilReached(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    void Release();

private:
    std::string lockPath;
    std::string fifoPath;
    int lock = -1;
    int fifo = -1;
};
} // namespace Brivane::Testing
