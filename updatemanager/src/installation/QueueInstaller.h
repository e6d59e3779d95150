#pragma once

#include <string>

namespace Brivane::UpdateManager
{
class Installer;

/// The entry of the install pipeline, for the message thread only, which it never blocks: hands the borrowed
/// record to the install thread (InstallThread::PushCommand) and returns that answer, false for a null record
/// or a full command queue. The thread makes sure the shared folder exists before it installs or uninstalls the
/// record.
bool QueueInstaller(Installer* installer);

/// On the install thread, before each install and uninstall: asks the privileged helper to create the shared folder
/// when it does not exist (which may install the helper with the user's authorization); a folder that could not be
/// created is logged ("Failed to create folder ") and the record is handled all the same.
void CreateSharedFolderIfMissing();

/// Where the shared folder is looked for; an empty path restores the system's.
void SetSharedFolderForTesting(const std::string& path);
} // namespace Brivane::UpdateManager
