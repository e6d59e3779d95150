#pragma once

#include "platform/ConfinedFolder.h"

#include <memory>
#include <string>
#include <vector>

namespace Brivane::UpdateManager
{
/// The folders from a root folder down to the current one, each reached from the one above it by its name
/// without going through a link (ConfinedFolder). Only the root and the lowest folders are held open, so that a
/// walk of any depth holds a few descriptors; a folder above those is opened again from the one below it, and it
/// must be the very folder it was. Failures throw std::system_error. Belongs to one thread.
class FolderWalk
{
public:
    explicit FolderWalk(std::unique_ptr<Platform::ConfinedFolder> root);

    Platform::ConfinedFolder& Root() const { return *steps.front().handle; }
    Platform::ConfinedFolder& Current() const { return *steps.back().handle; }

    /// Goes down into the subfolder `name` of the current folder, made first when it is missing and `create`
    /// says so (`created` tells). Fails as ConfinedFolder::OpenFolder does; the walk stays where it was.
    Platform::FolderIdentity Down(const std::string& name, bool create, bool& created);

    /// Goes back up to the folder above the current one; false, with the walk at its root, when the folder found
    /// there is no longer that folder (the tree was moved meanwhile). A failure to open it throws, the walk then
    /// at its root too.
    [[nodiscard]] bool Up();

private:
    void BackToRoot();

    struct Step
    {
        Platform::FolderIdentity identity;
        std::unique_ptr<Platform::ConfinedFolder> handle; // null when closed
    };

    std::vector<Step> steps;   // the root first
    std::size_t firstOpen = 1; // steps from this one on are open, and the root
};
} // namespace Brivane::UpdateManager
