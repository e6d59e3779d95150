#pragma once

#include <string>

namespace Brivane::UpdateManager
{
class Installer;

/// The entry of the install pipeline, for the message thread only. Makes sure the shared folder exists,
/// asking the privileged helper to create it when it does not (which blocks, and may install the helper
/// with the user's authorization); a folder that could not be created is logged and the record is queued
/// all the same. Then hands the borrowed record to the install thread (InstallThread::PushCommand) and
/// returns that answer: false for a null record or a full command queue.
bool QueueInstaller(Installer* installer);

/// Where the shared folder is looked for; an empty path restores the system's.
void SetSharedFolderForTesting(const std::string& path);
} // namespace Brivane::UpdateManager
