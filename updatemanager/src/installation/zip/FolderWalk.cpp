/*
 * Keeps a stack of folder steps from a root down to the current folder, each step with the
 * identity it had when it was entered. Down adds a step and closes the highest open handle below
 * the root once more than kOpenFolders are open. Up drops a step and, when the folder above it is
 * closed, reopens it from below and requires the same identity. Any mismatch or failure sends the
 * walk back to its root.
 */
#include "updatemanager/src/installation/zip/FolderWalk.h"

namespace Brivane::UpdateManager
{
namespace
{
// Enough for the usual back and forth between neighbouring folders, few enough for any descriptor limit.
constexpr std::size_t kOpenFolders = 32;
} // namespace

FolderWalk::FolderWalk(std::unique_ptr<Platform::ConfinedFolder> root)
{
    Platform::FolderIdentity identity = root->Identity();
    steps.push_back({identity, std::move(root)});
}

Platform::FolderIdentity FolderWalk::Down(const std::string& name, bool create, bool& created)
{
    std::unique_ptr<Platform::ConfinedFolder> folder = Current().OpenFolder(name, create, created);
    Platform::FolderIdentity identity = folder->Identity();
    steps.push_back({identity, std::move(folder)});
    // firstOpen only moves down, past the handle just closed. For example, with 34 steps and
    // firstOpen at 1, 33 open steps exceed 32, so step 1 is closed and firstOpen becomes 2.
    if (steps.size() - firstOpen > kOpenFolders)
        steps[firstOpen++].handle.reset();
    return identity;
}

bool FolderWalk::Up()
{
    Step below = std::move(steps.back());
    steps.pop_back();
    // Nothing needs reopening when the new current folder is the root or still has its handle.
    if (steps.size() == 1 || steps.back().handle)
        return true;
    std::unique_ptr<Platform::ConfinedFolder> above;
    try
    {
        // The closed folder above is reopened from the step just left. Its identity must match the
        // one recorded on the way down.
        above = below.handle->OpenParent();
    }
    catch (...)
    {
        BackToRoot();
        throw;
    }
    if (above->Identity() != steps.back().identity)
    {
        BackToRoot();
        return false;
    }
    steps.back().handle = std::move(above);
    // Only this reopened step is open between the root and the current folder. The closed steps
    // above it reopen one at a time as Up reaches them.
    firstOpen = steps.size() - 1;
    return true;
}

void FolderWalk::BackToRoot()
{
    // Only the root's step remains. It is held apart from firstOpen, so 1 means nothing below it
    // is open.
    steps.resize(1);
    firstOpen = 1;
}
} // namespace Brivane::UpdateManager
