#pragma once

#include <set>

namespace Brivane::UpdateManager
{
class Installer;

/// The update manager's side of the install thread: hands prepared records over, knows which of its records the
/// thread holds, and takes them back once finished, with the outcome of their step applied.
///
/// A record the thread holds is the thread's until it is taken back: its owner leaves it alone meanwhile (no
/// launch, cancel or local-state computation), and its state stays the one it was handed over in. Used on the
/// manager's thread only; the records must outlive the hand-over or the install thread, whichever ends first.
class InstallHandOver
{
public:
    /// Moves the record to `handedState` ("install in progress" or "uninstall in progress") and queues it with the
    /// install thread; false, logged, when that failed (the record is then not held, and still in `handedState`).
    bool Hand(Installer& installer, int handedState);

    bool Holds(const Installer& installer) const { return held.count(&installer) != 0; }

    /// The next record the install thread has finished, null when none waits. A record handed over here comes back
    /// with its outcome applied; any other is returned as the thread gave it.
    Installer* TakeFinished();

    /// Stops and joins the install thread after its current job; it must run before the records it may hold go.
    void EndInstallThread();

private:
    std::set<const Installer*> held;
};
} // namespace Brivane::UpdateManager
