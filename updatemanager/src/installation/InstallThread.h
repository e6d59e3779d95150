#pragma once

#include "basictools/Singleton.h"
#include "updatemanager/src/installation/InstallStop.h"

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Brivane::UpdateManager
{
class Installer;

/// The one worker thread that installs and uninstalls, so that the message thread never waits for the
/// privileged helper or for an installer opened for the user.
///
/// The message thread pushes borrowed records (PushCommand, through QueueInstaller) and collects them once
/// finished (HasResult, PopResult); each of the two rings has that one producer and that one consumer, holds
/// 128 pointers and never allocates, locks or blocks. The thread handles one record at a time in queue order:
/// state 14 is uninstalled, state 10 installed once the shared folder is there (QueueInstaller.h); each comes back
/// with the outcome of its step kept in it (Installer::GetOutcome), also when the step throws (logged), apart from
/// the state and texts that the message thread reads, which stay as they were handed over until the collector
/// applies the outcome. A record in any other state comes back with an outcome that changes nothing but its error
/// text (emptied). While it runs a step the thread sets the record's busy flag (and for an install its progress to
/// -1, unknown). A record must stay alive at its address until it has come back or the thread is destroyed; between
/// the two rings only the thread writes it. When the result ring is full the thread waits for room, so no finished
/// record is lost.
///
/// Created on first use of GetInstance; destroying it stops the thread at its next check between records
/// and joins it. The stop reaches the step in progress (InstallStop): a wait for the privileged helper ends
/// at once as a failed command, no installer is opened for the user afterwards, and a disk-image tool or an
/// unmount that runs gets a grace of a second to end, then is asked to end and killed a second later; so,
/// beyond those seconds, only an installer already opened for the user is waited for. Records whose step has
/// not begun then are neither handled nor returned.
class InstallThread : public CSingleton<InstallThread>
{
public:
    InstallThread();
    ~InstallThread() override;
    InstallThread(const InstallThread&) = delete;
    InstallThread& operator=(const InstallThread&) = delete;

    /// Message thread only. False for a null record and, logged, when the command ring is full. Wakes the thread
    /// from its idle pause, so that the record's step begins at once.
    bool PushCommand(Installer* installer);

    /// Message thread only: whether a finished record waits.
    bool HasResult();

    /// Message thread only: the next finished record, or null when none waits.
    Installer* PopResult();

    /// The idle pause of every thread from now on, in place of the program's 500 ms (0 restores it): for tests
    /// that a hand-over needs no pause to end.
    static void SetIdlePauseForTesting(std::chrono::milliseconds pause);

private:
    using Ring = boost::lockfree::spsc_queue<Installer*, boost::lockfree::capacity<128>>;

    void Run();
    // False when the stop came before the record's step began.
    bool Handle(Installer& installer);
    void Return(Installer* installer);

    // Waits the idle pause, or less when a command comes or a stop is requested.
    void WaitForCommand();
    // Waits the idle pause, or less when a stop is requested.
    void Pause();

    std::atomic<bool> stopRequested{false};
    InstallStop stop;
    Ring commands;
    Ring results;
    std::mutex pauseMutex;
    std::condition_variable pauseEnds; // notified under pauseMutex when a command comes or a stop is requested
    std::thread worker;
};
} // namespace Brivane::UpdateManager
