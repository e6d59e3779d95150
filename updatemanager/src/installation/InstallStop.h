#pragma once

#include "ipc/IMessageClient.h"
#include "platform/ChildProcess.h"

#include <chrono>
#include <mutex>
#include <string>

namespace Brivane::UpdateManager
{
/// The install thread's stop as the steps that the thread runs see it. Once it is requested, the helper
/// command that waits for its reply ends at once as a failed command, later helper commands fail without
/// being sent, no installer is opened for the user any more, and an install tool has a short grace to end
/// before it is ended: ending the thread never waits for a helper that may not answer or a tool that hangs.
/// The thread obeys it through a Binding; steps on other threads obey none.
class InstallStop
{
public:
    InstallStop() = default;
    InstallStop(const InstallStop&) = delete;
    InstallStop& operator=(const InstallStop&) = delete;

    /// Any thread.
    void Request();

    /// While it lives, the calling thread obeys `stop`.
    class Binding
    {
    public:
        explicit Binding(InstallStop& stop);
        ~Binding();
        Binding(const Binding&) = delete;
        Binding& operator=(const Binding&) = delete;

    private:
        InstallStop* previous;
    };

    /// Whether the stop that the calling thread obeys has been requested; false without one.
    static bool IsRequested();

    /// `client.WaitForReply(reply)`, except that the stop that the calling thread obeys ends the wait by
    /// cancelling the client's connection (the result is then normally ConnectionFailure).
    static IPC::IPCErrorCode WaitForReply(IPC::IMessageClient& client, std::string& reply);

    /// Runs an install tool in a process group of its own and waits until it ends, for at most `bound`; once the
    /// stop that the calling thread obeys is requested, for at most `grace` more. A tool still running then is
    /// logged, its group is asked to end (SIGTERM), and what is left of the group is killed when the tool has not
    /// ended after `grace`, so that no program the tool started lives on. The tool's wait status (0 when it exited
    /// with 0); -1 when it could not be started or was ended.
    static int RunTool(const Platform::ProgramCall& call, std::chrono::milliseconds bound,
                       std::chrono::milliseconds grace);

private:
    std::mutex mutex;
    // Guarded by mutex.
    bool requested = false;
    IPC::IMessageClient* waiting = nullptr; // the client whose reply the obeying thread waits for
};
} // namespace Brivane::UpdateManager
