#pragma once

namespace Brivane::Updater
{
/// How a run of the updater ends. The window's step that knows it decides it, once; the application reads it after
/// the message loop and relaunches the product, or gives the exit status, from it.
enum class RunEnd
{
    Closed,            // the close button, "Quit", a quit request of the system: nothing is relaunched
    Completed,         // "install complete": the product is relaunched
    Failed,            // "Update failed.": the product is relaunched with "--disable-auto-update"
    CannotBegin,       // the update could not begin: status 1, nothing is relaunched
    AnotherRunUpdates, // another run is updating the product: nothing is changed or relaunched
};

inline bool RelaunchesProduct(RunEnd end)
{
    return end == RunEnd::Completed || end == RunEnd::Failed;
}

/// False makes the relaunch arguments carry "--disable-auto-update".
inline bool CompletesUpdate(RunEnd end)
{
    return end == RunEnd::Completed;
}

/// The exit status when nothing is relaunched.
inline int ExitStatus(RunEnd end)
{
    return end == RunEnd::CannotBegin ? 1 : 0;
}
} // namespace Brivane::Updater
