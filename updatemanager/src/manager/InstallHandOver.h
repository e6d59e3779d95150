#pragma once

namespace Brivane::UpdateManager
{
class Installer;

/// The update manager's side of the install thread: hands prepared records over, knows which of its records the
/// thread holds, and takes them back once finished, with the outcome of their step kept in them for their owner to
/// apply.
///
/// A record the thread holds is the thread's until it is taken back: its owner leaves it alone meanwhile (no
/// launch, cancel or local-state computation), and its state stays the one it was handed over in. The install
/// thread is one for the process, so several managers may hand records to it: each takes back only its own, and a
/// finished record of another waits until its own hand-over asks. Used on the message thread only (all hand-overs
/// of a process on the same one); the records must outlive the hand-over or the install thread, whichever ends
/// first.
class InstallHandOver
{
public:
    InstallHandOver();
    ~InstallHandOver();
    InstallHandOver(const InstallHandOver&) = delete;
    InstallHandOver& operator=(const InstallHandOver&) = delete;

    /// Queues the record, which its owner has moved to "install in progress" or "uninstall in progress", with the
    /// install thread, with the outcome of a step that did not run until the thread runs its own; false, logged,
    /// when that failed (the record is then not held).
    bool Hand(Installer& installer);

    bool Holds(const Installer& installer) const;

    /// A record the install thread has finished: one of this hand-over's (`own`) or one that no hand-over gave it;
    /// `record` null when none waits. Its outcome (Installer::GetOutcome) is not applied yet.
    struct Finished
    {
        Installer* record = nullptr;
        bool own = false;
    };
    Finished TakeFinished();

    /// Stops and joins the install thread after its current job; it must run before the records it may hold go.
    /// While the thread holds none of this hand-over's records and some of another's, it goes on for those instead.
    /// When it ends, the records it held of other hand-overs wait for theirs: those it finished with their outcome,
    /// the others with the outcome of a step that did not run (an install error, an uninstall still to do).
    void EndInstallThread();
};
} // namespace Brivane::UpdateManager
