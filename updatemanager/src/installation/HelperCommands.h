#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace Brivane::UpdateManager
{
/// The sender name of every message to the privileged helper.
inline const std::string HelperSourceName = "updater";

/// The property list among the application bundle's resources that gives the helper's version.
inline const std::string HelperPlistName = "InstallHelper-Info.plist";

/// The shared folder that the helper creates on "CREABDP".
inline const std::string SharedFolderPath = "/Library/Brivane/Brivane Depot";

/// The helper's commands; the only success answer to a command is HelperSuccessReply.
inline const std::string GetVersionCommand = "GETVERSION";
inline const std::string CreateSharedFolderCommand = "CREABDP";
inline const std::string UninstallCommandWord = "UNINSTA";
inline const std::string InstallCommandWord = "INSTALL";
inline const std::string HelperSuccessReply = "ok";

/// Sends `command` to the privileged helper and tells whether it answered exactly "ok".
///
/// First asks the helper for its version (five tries, 30 ms each); when it does not answer, or answers
/// another version than the "InstallHelper-Info.plist" of the application bundle, installs the helper
/// anew with the user's authorization ("Need to InstallHelper"; "Failed to InstallHelper" and false,
/// nothing sent, when that fails). Then sends the command, five tries on transport failures, each reply
/// awaited at most a bound that fits the command: 30 minutes for "INSTALL" and "UNINSTA", 10 seconds for
/// the others. A reply that does not come within it is logged and not tried again, as the helper has the
/// command. Logs "Failed to execute <command>" unless the reply is "ok". Every call pauses at least 200 ms.
/// Blocks the calling thread; any thread, each call with its own connections. On the install thread it
/// obeys the thread's stop (InstallStop.h).
bool RunHelperCommand(const std::string& command);

/// Replaces the 30 ms that each version probe waits for its reply; nothing restores it. For tests whose
/// helper must be seen answering on a loaded machine. Any thread.
void SetHelperProbeTimeoutForTesting(std::optional<int> timeoutMs);

/// Replaces the bound of every command's reply; nothing restores the commands' own. Any thread.
void SetHelperReplyLimitForTesting(std::optional<std::chrono::milliseconds> limit);

/// The home part of the install command: a double quote, the value of HOME, a double quote and one blank;
/// "" when HOME is not set.
std::string HelperHomePart();

/// "INSTALL <home part> COMMAND "<installer path>"" (HelperHomePart gives the home part). Nothing, with a
/// log line, when the home or the path holds a double quote, CR, LF or NUL, or the home part is not of
/// the form HelperHomePart gives.
std::optional<std::string> MakeInstallCommand(const std::string& homePart, const std::string& installerPath);

/// "UNINSTA "<uninstaller path>"": a double quote goes in front unless the path begins with one, and one
/// at the end unless the text so far ends with one. Nothing, with a log line, when the text between the
/// two quotes holds a double quote, CR, LF or NUL (a path that is empty or a lone double quote is refused
/// too: it would send an unbalanced quote).
std::optional<std::string> MakeUninstallCommand(const std::string& uninstallerPath);
} // namespace Brivane::UpdateManager
