/*
 * Implements the install thread's stop. A per-thread pointer records which InstallStop the calling
 * thread obeys. A mutex guards the requested flag and the helper client currently awaited, so that
 * Request on another thread can cancel that wait. RunTool starts a tool in its own process group
 * and polls it every 10 ms against its bound and the stop.
 */
#include "updatemanager/src/installation/InstallStop.h"

#include "basictools/Log.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "install";
// How often a running tool is looked at: its end, its bound and the stop.
constexpr std::chrono::milliseconds kToolPoll{10};

// The pointer is per thread, so only a thread holding a Binding sees a stop. Bindings nest:
// destroying one restores the binding that was in place before it.
thread_local InstallStop* obeyed = nullptr;
} // namespace

void InstallStop::Request()
{
    std::lock_guard<std::mutex> lock(mutex);
    requested = true;
    // This runs under the same mutex that WaitForReply uses to register its client, so a request
    // either cancels a registered wait or is seen before the wait begins.
    if (waiting)
        waiting->CancelConnection();
}

InstallStop::Binding::Binding(InstallStop& stop) : previous(obeyed)
{
    obeyed = &stop;
}

InstallStop::Binding::~Binding()
{
    obeyed = previous;
}

bool InstallStop::IsRequested()
{
    if (!obeyed)
        return false;
    std::lock_guard<std::mutex> lock(obeyed->mutex);
    return obeyed->requested;
}

IPC::IPCErrorCode InstallStop::WaitForReply(IPC::IMessageClient& client, std::string& reply)
{
    InstallStop* stop = obeyed;
    if (!stop)
        return client.WaitForReply(reply);
    {
        std::lock_guard<std::mutex> lock(stop->mutex);
        // A stop that was already requested cancels the connection before the wait starts, so the
        // wait below returns at once.
        if (stop->requested)
            client.CancelConnection();
        else
            stop->waiting = &client;
    }
    IPC::IPCErrorCode result = client.WaitForReply(reply);
    std::lock_guard<std::mutex> lock(stop->mutex);
    // Clearing the pointer after the wait keeps Request from cancelling a client that is no longer
    // awaited.
    stop->waiting = nullptr;
    return result;
}

int InstallStop::RunTool(const Platform::ProgramCall& call, std::chrono::milliseconds bound,
                         std::chrono::milliseconds grace)
{
    std::unique_ptr<Platform::ChildProcess> tool;
    try
    {
        Platform::ChildProcess::Setup setup;
        setup.ownProcessGroup = true;
        tool = std::make_unique<Platform::ChildProcess>(call, setup);
    }
    catch (const std::system_error&)
    {
        return -1;
    }
    using Clock = std::chrono::steady_clock;
    Clock::time_point endAt = Clock::now() + bound;
    bool stopSeen = false;
    while (!tool->HasExited())
    {
        const Clock::time_point now = Clock::now();
        if (!stopSeen && IsRequested())
        {
            stopSeen = true;
            // The grace counts from when the stop is first seen and can only shorten the deadline.
            // Example: with a bound of 60 s, a stop seen 5 s in and a grace of 1 s, the tool is
            // ended about 6 s in.
            endAt = std::min(endAt, now + grace);
        }
        if (now >= endAt)
        {
            if (stopSeen)
                Log(kCategory, LogLevel::Warning, "Ending ", call.Text(), ": the install thread stops");
            else
                Log(kCategory, LogLevel::Error, "Ending ", call.Text(), ": it ran past its bound of ", bound.count(),
                    " ms");
            tool->Stop(grace);
            return -1;
        }
        // The sleep never goes past the deadline.
        std::this_thread::sleep_for(std::min<Clock::duration>(kToolPoll, endAt - now));
    }
    return tool->Wait();
}
} // namespace Brivane::UpdateManager
