/*
 * Runs the install worker. Run pops a record from the command ring, Handle runs the step that the
 * record's state calls for and stores the outcome in the record, and Return pushes the record onto
 * the result ring. A condition variable under pauseMutex cuts idle pauses short when a command
 * arrives or a stop is requested. The destructor sets the atomic flag, requests the InstallStop so
 * that a step in progress ends early, wakes the thread and joins it.
 */
#include "updatemanager/src/installation/InstallThread.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "updatemanager/src/installation/InstallSteps.h"
#include "updatemanager/src/installation/Installer.h"
#include "updatemanager/src/installation/QueueInstaller.h"
#include "updatemanager/src/records/ProductState.h"

#include <chrono>
#include <utility>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "install";
constexpr std::chrono::milliseconds kIdlePause{500};
// 0 means no override. It is atomic because any thread may set it while the worker reads it.
std::atomic<std::chrono::milliseconds::rep> idlePauseForTesting{0};

std::chrono::milliseconds IdlePause()
{
    auto forTesting = idlePauseForTesting.load();
    return forTesting > 0 ? std::chrono::milliseconds(forTesting) : kIdlePause;
}
} // namespace

void InstallThread::SetIdlePauseForTesting(std::chrono::milliseconds pause)
{
    idlePauseForTesting = pause.count();
}

InstallThread::InstallThread() : worker(&InstallThread::Run, this) {}

InstallThread::~InstallThread()
{
    // The flag is set before the notify under pauseMutex, so a waiter that tests its predicate
    // under that mutex cannot miss the wake-up.
    stopRequested.exchange(true);
    stop.Request();
    Log(kCategory, LogLevel::Info, "Stop install thread");
    {
        std::lock_guard<std::mutex> lock(pauseMutex);
        pauseEnds.notify_all();
    }
    worker.join();
}

bool InstallThread::PushCommand(Installer* installer)
{
    if (!installer)
        return false;
    if (commands.push(installer))
    {
        // The thread need not finish its idle pause to take it.
        std::lock_guard<std::mutex> lock(pauseMutex);
        pauseEnds.notify_all();
        return true;
    }
    Log(kCategory, LogLevel::Error, "Installer command for ", installer->GetInstallerPath(),
        " failed to be pushed in the queue.");
    return false;
}

bool InstallThread::HasResult()
{
    return results.read_available() > 0;
}

Installer* InstallThread::PopResult()
{
    Installer* installer = nullptr;
    return results.pop(installer) ? installer : nullptr;
}

void InstallThread::Run()
{
    // The binding lasts for the thread's whole run, so every step it runs sees the stop.
    InstallStop::Binding obeyed(stop);
    Log(kCategory, LogLevel::Info, "Start install thread");
    while (!stopRequested)
    {
        Installer* installer = nullptr;
        if (!commands.pop(installer))
        {
            WaitForCommand();
            continue;
        }
        if (!installer)
            continue;
        // A stop seen before the step began ends the thread without returning the record.
        if (!Handle(*installer))
            return;
        Return(installer);
    }
}

bool InstallThread::Handle(Installer& installer)
{
    int state = installer.GetState();
    bool install = state == ProductState::InstallInProgress;
    bool uninstall = state == ProductState::UninstallInProgress;
    InstallOutcome outcome{state, ""};
    try
    {
        // The shared folder is created before an install or an uninstall; if that throws, it is
        // handled like a failed step.
        if (install || uninstall)
            CreateSharedFolderIfMissing();
        // This check comes after the folder and before the step, so a stop that arrives meanwhile
        // leaves the record unhandled and not returned.
        if (stopRequested)
            return false;
        if (install || uninstall)
        {
            installer.SetBusy(true);
            if (install)
                installer.SetProgress(-1.0);
            outcome = install ? InstallProduct(installer) : UninstallProduct(installer);
        }
    }
    catch (...)
    {
        // Nothing may leave the thread: a step that gave up has not installed (or uninstalled) anything.
        Log(kCategory, LogLevel::Error, "Install step failed: ", CurrentExceptionText());
        // An install that threw ends at 12; any other state keeps the state it had.
        outcome = InstallOutcome{install ? ProductState::InstallError : state,
                                 "Install step failed: " + CurrentExceptionText() + "\n"};
    }
    // For a record in any other state the outcome is still {state, ""}, so applying it only
    // empties the error text.
    installer.SetOutcome(std::move(outcome));
    installer.SetBusy(false);
    return true;
}

void InstallThread::Return(Installer* installer)
{
    bool waited = false;
    // Retries until there is room or a stop is requested, logging only the first wait and pausing
    // between tries.
    while (!results.push(installer))
    {
        if (stopRequested)
            return;
        if (!waited)
            Log(kCategory, LogLevel::Warning, "Result queue full: waiting for room for ",
                installer->GetInstallerPath());
        waited = true;
        Pause();
    }
}

void InstallThread::WaitForCommand()
{
    std::unique_lock<std::mutex> lock(pauseMutex);
    // The predicate is tested under pauseMutex, the same mutex PushCommand and the destructor hold
    // when they notify.
    pauseEnds.wait_for(lock, IdlePause(), [this] { return stopRequested.load() || commands.read_available() > 0; });
}

void InstallThread::Pause()
{
    std::unique_lock<std::mutex> lock(pauseMutex);
    pauseEnds.wait_for(lock, IdlePause(), [this] { return stopRequested.load(); });
}
} // namespace Brivane::UpdateManager
