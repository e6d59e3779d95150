/*
 * Sends text commands over XPC through IPC::IPCClient to a helper, first probing its version and
 * blessing a fresh copy when the probe fails or the version differs from the bundled property
 * list's. MakeInstallCommand and MakeUninstallCommand build the commands and refuse values that
 * cannot sit inside double quotes. Every request goes through RequestWithTries, which ends early
 * once InstallStop reports a stop; how long it waits for a reply depends on the command word. The
 * probe timeout and reply limit are atomics that the ForTesting setters override.
 */
#include "updatemanager/src/installation/HelperCommands.h"

#include "basictools/HeaderConstants.h"
#include "basictools/Log.h"
#include "basictools/xml_tools/PlistFile.h"
#include "ipc/IPCClient.h"
#include "platform/standins/HelperBlessing.h"
#include "platform/standins/MainBundle.h"
#include "updatemanager/src/installation/InstallStop.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "install";
constexpr int kTries = 5;
constexpr std::chrono::milliseconds kPauseAfterTry(100);
constexpr int kProbeTimeoutMs = 30;
std::atomic<int> probeTimeoutMs{kProbeTimeoutMs};
// How long a command waits for the helper's answer: making a folder takes a moment, an installer may run long.
constexpr std::chrono::milliseconds kFolderReplyLimit = std::chrono::seconds(10);
constexpr std::chrono::milliseconds kInstallReplyLimit = std::chrono::minutes(30);
// Zero means no override; ReplyLimit then picks by command word.
std::atomic<std::chrono::milliseconds::rep> replyLimitForTesting{0};
// The resource path is taken as UTF-8 text into 256 bytes.
constexpr std::size_t kMaxResourcePathBytes = 255;

using IPC::IPCErrorCode;
using Clock = std::chrono::steady_clock;

std::string CommandWord(const std::string& command)
{
    // The text before the first space; a command with no space is its own word.
    return command.substr(0, command.find(' '));
}

std::chrono::milliseconds ReplyLimit(const std::string& command)
{
    if (auto forTesting = replyLimitForTesting.load())
        return std::chrono::milliseconds(forTesting);
    std::string word = CommandWord(command);
    return word == InstallCommandWord || word == UninstallCommandWord ? kInstallReplyLimit : kFolderReplyLimit;
}

// Up to five tries of one request, 100 ms pause after each; the code of the last try. Only a transport
// failure is tried again: not a reply that did not come within `replyLimit` (the helper has the command and
// may still carry it out), nor a try that the install thread's stop ended.
IPCErrorCode RequestWithTries(IPC::IPCClient& client, const std::string& text, std::string& reply,
                              std::optional<std::chrono::milliseconds> replyLimit)
{
    // Returned as is when a stop is already requested before the first try.
    IPCErrorCode result = IPCErrorCode::Code::ConnectionFailure;
    for (int attempt = 0; attempt < kTries && !InstallStop::IsRequested(); ++attempt)
    {
        Clock::time_point sent = Clock::now();
        result = client.SendRequest(text, true);
        if (!result)
            result = InstallStop::WaitForReply(client, reply);
        // Measured before the pause, so the 100 ms sleep never counts toward the limit.
        bool unanswered = result && replyLimit && Clock::now() - sent >= *replyLimit;
        if (result && InstallStop::IsRequested())
        {
            Log(kCategory, LogLevel::Warning, "Stopped waiting for the helper's answer to ", CommandWord(text));
            break;
        }
        // The pause follows every try that reaches here, success included, but not a failed try
        // ended by a stop.
        std::this_thread::sleep_for(kPauseAfterTry);
        if (!result)
            break;
        if (unanswered)
        {
            Log(kCategory, LogLevel::Error, "The helper did not answer ", CommandWord(text), " within ",
                std::chrono::duration<double>(*replyLimit).count(), " s");
            break;
        }
    }
    return result;
}

// The helper version the bundle carries ("" for an unreadable property list); nothing when the property
// list cannot be located.
std::optional<std::string> BundledHelperVersion()
{
    std::optional<std::string> path = Platform::FindMainBundleResource(HelperPlistName);
    // A path over 255 bytes is treated like a missing one, so the helper counts as not current and
    // is reinstalled.
    if (!path || path->size() > kMaxResourcePathBytes)
        return std::nullopt;
    PlistFile plist(*path);
    return plist.HasDictionary() ? GetBundleVersion(plist) : std::string();
}

bool HelperIsCurrent(const std::string& reply)
{
    std::optional<std::string> bundled = BundledHelperVersion();
    return bundled && *bundled == reply;
}

bool InstallHelper()
{
    std::unique_ptr<Platform::Authorization> authorization = Platform::Authorization::Create();
    const unsigned flags = Platform::Authorization::InteractionAllowed | Platform::Authorization::ExtendRights |
                           Platform::Authorization::PreAuthorize;
    std::string problem;
    // Short-circuits in order: no authorization object, no copied rights or a failed blessing each
    // give false.
    return authorization && authorization->CopyRights(Platform::BlessHelperRight, flags) &&
           Platform::BlessHelper(HelperJobLabel, *authorization, problem);
}

bool IsQuotable(const std::string& value)
{
    // The length-4 constructor keeps the NUL, where a plain literal would end before it.
    return value.find_first_of(std::string("\"\r\n\0", 4)) == std::string::npos;
}

std::optional<std::string> Refused(const std::string& word)
{
    Log(kCategory, LogLevel::Error, "Not sending ", word, ": a quoted value holds a double quote, CR, LF or NUL");
    return std::nullopt;
}
} // namespace

bool RunHelperCommand(const std::string& command)
{
    bool mustInstall;
    {
        // The probe lives in its own block so its client is destroyed before the helper may be
        // replaced.
        IPC::IPCClient probe(HelperSourceName, HelperServiceName, IPC::XPC, nullptr, probeTimeoutMs, true, true);
        std::string version;
        mustInstall = RequestWithTries(probe, GetVersionCommand, version, std::nullopt) || !HelperIsCurrent(version);
    }
    // Under a stop, installing is skipped, and the command request below then makes no try,
    // returns ConnectionFailure and is logged as failed.
    if (mustInstall && !InstallStop::IsRequested())
    {
        Log(kCategory, LogLevel::Warning, "Need to InstallHelper");
        if (!InstallHelper())
        {
            Log(kCategory, LogLevel::Error, "Failed to InstallHelper");
            return false;
        }
    }
    std::chrono::milliseconds replyLimit = ReplyLimit(command);
    IPC::IPCClient client(HelperSourceName, HelperServiceName, IPC::XPC, nullptr, static_cast<int>(replyLimit.count()),
                          true, true);
    std::string reply;
    // Success needs both no error code and the helper's exact success reply.
    if (!RequestWithTries(client, command, reply, replyLimit) && reply == HelperSuccessReply)
        return true;
    Log(kCategory, LogLevel::Error, "Failed to execute ", command);
    return false;
}

void SetHelperProbeTimeoutForTesting(std::optional<int> timeoutMs)
{
    probeTimeoutMs = timeoutMs.value_or(kProbeTimeoutMs);
}

void SetHelperReplyLimitForTesting(std::optional<std::chrono::milliseconds> limit)
{
    // Passing nothing stores 0, which restores the normal limits.
    replyLimitForTesting = limit.value_or(std::chrono::milliseconds(0)).count();
}

std::string HelperHomePart()
{
    const char* home = std::getenv("HOME");
    return home ? "\"" + std::string(home) + "\" " : std::string();
}

std::optional<std::string> MakeInstallCommand(const std::string& homePart, const std::string& installerPath)
{
    if (!homePart.empty())
    {
        // homePart must have HelperHomePart's shape: for /Users/a in quotes plus a space (11
        // bytes) the inner value is substr(1, 8), /Users/a; the shortest shape is two quotes and a
        // space.
        bool shaped =
            homePart.size() >= 3 && homePart.front() == '"' && homePart.compare(homePart.size() - 2, 2, "\" ") == 0;
        if (!shaped || !IsQuotable(homePart.substr(1, homePart.size() - 3)))
            return Refused(InstallCommandWord);
    }
    if (!IsQuotable(installerPath))
        return Refused(InstallCommandWord);
    // With or without a home part there are two spaces before COMMAND, since homePart ends in its
    // own space.
    return InstallCommandWord + " " + homePart + " COMMAND \"" + installerPath + "\"";
}

std::optional<std::string> MakeUninstallCommand(const std::string& uninstallerPath)
{
    std::string quoted = uninstallerPath;
    // Quotes are added only where missing, so /a/b becomes "/a/b"; an empty path becomes a lone
    // quote of size 1 and is refused.
    if (quoted.empty() || quoted.front() != '"')
        quoted.insert(0, 1, '"');
    if (quoted.back() != '"')
        quoted.push_back('"');
    if (quoted.size() < 2 || !IsQuotable(quoted.substr(1, quoted.size() - 2)))
        return Refused(UninstallCommandWord);
    return UninstallCommandWord + " " + quoted;
}
} // namespace Brivane::UpdateManager
