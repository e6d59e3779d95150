#include "updatemanager/src/installation/HelperCommands.h"

#include "basictools/HeaderConstants.h"
#include "basictools/Log.h"
#include "basictools/xml_tools/PlistFile.h"
#include "ipc/IPCClient.h"
#include "platform/HelperBlessing.h"
#include "platform/MainBundle.h"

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
constexpr int kCommandTimeoutMs = 0;
// The resource path is taken as UTF-8 text into 256 bytes.
constexpr std::size_t kMaxResourcePathBytes = 255;

using IPC::IPCErrorCode;

// Up to five tries of one request, 100 ms pause after each; the code of the last try.
IPCErrorCode RequestWithTries(IPC::IPCClient& client, const std::string& text, std::string& reply)
{
    IPCErrorCode result = IPCErrorCode::Success;
    for (int attempt = 0; attempt < kTries; ++attempt)
    {
        result = client.SendRequest(text, true);
        if (!result)
            result = client.WaitForReply(reply);
        std::this_thread::sleep_for(kPauseAfterTry);
        if (!result)
            break;
    }
    return result;
}

// The helper version the bundle carries ("" for an unreadable property list); nothing when the property
// list cannot be located.
std::optional<std::string> BundledHelperVersion()
{
    std::optional<std::string> path = Platform::FindMainBundleResource(HelperPlistName);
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
    return authorization && authorization->CopyRights(Platform::BlessHelperRight, flags) &&
           Platform::BlessHelper(HelperJobLabel, *authorization, problem);
}

bool IsQuotable(const std::string& value)
{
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
        IPC::IPCClient probe(HelperSourceName, HelperServiceName, IPC::XPC, nullptr, probeTimeoutMs, true, true);
        std::string version;
        mustInstall = RequestWithTries(probe, GetVersionCommand, version) || !HelperIsCurrent(version);
    }
    if (mustInstall)
    {
        Log(kCategory, LogLevel::Warning, "Need to InstallHelper");
        if (!InstallHelper())
        {
            Log(kCategory, LogLevel::Error, "Failed to InstallHelper");
            return false;
        }
    }
    IPC::IPCClient client(HelperSourceName, HelperServiceName, IPC::XPC, nullptr, kCommandTimeoutMs, true, true);
    std::string reply;
    if (!RequestWithTries(client, command, reply) && reply == HelperSuccessReply)
        return true;
    Log(kCategory, LogLevel::Error, "Failed to execute ", command);
    return false;
}

void SetHelperProbeTimeoutForTesting(std::optional<int> timeoutMs)
{
    probeTimeoutMs = timeoutMs.value_or(kProbeTimeoutMs);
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
        bool shaped =
            homePart.size() >= 3 && homePart.front() == '"' && homePart.compare(homePart.size() - 2, 2, "\" ") == 0;
        if (!shaped || !IsQuotable(homePart.substr(1, homePart.size() - 3)))
            return Refused(InstallCommandWord);
    }
    if (!IsQuotable(installerPath))
        return Refused(InstallCommandWord);
    return InstallCommandWord + " " + homePart + " COMMAND \"" + installerPath + "\"";
}

std::optional<std::string> MakeUninstallCommand(const std::string& uninstallerPath)
{
    std::string quoted = uninstallerPath;
    if (quoted.empty() || quoted.front() != '"')
        quoted.insert(0, 1, '"');
    if (quoted.back() != '"')
        quoted.push_back('"');
    if (quoted.size() < 2 || !IsQuotable(quoted.substr(1, quoted.size() - 2)))
        return Refused(UninstallCommandWord);
    return UninstallCommandWord + " " + quoted;
}
} // namespace Brivane::UpdateManager
