#include "platform/standins/HelperBlessing.h"

#include "platform/ChildProcess.h"
#include "platform/SocketIo.h"
#include "platform/standins/LocalServiceDirectory.h"
#include "platform/standins/MainBundle.h"

#include <mutex>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace Brivane::Platform
{
namespace
{
constexpr std::chrono::milliseconds kStartLimit(10000);
constexpr std::chrono::milliseconds kPollInterval(10);

std::mutex blessingMutex;
// Guarded by blessingMutex.
std::optional<bool> grantedSetting;
std::unique_ptr<ChildProcess> blessedHelper;

bool RightsGranted()
{
    std::lock_guard<std::mutex> lock(blessingMutex);
    // With no test setting, rights go only to a process whose effective user id is 0.
    return grantedSetting.value_or(::geteuid() == 0);
}
} // namespace

std::unique_ptr<Authorization> Authorization::Create()
{
    return std::unique_ptr<Authorization>(new Authorization());
}

// The flags are ignored; RightsGranted alone decides, and a granted right stays in this object's
// set.
bool Authorization::CopyRights(const std::string& right, unsigned)
{
    if (!RightsGranted())
        return false;
    rights.insert(right);
    return true;
}

void SetAuthorizationGrantedForTesting(std::optional<bool> granted)
{
    std::lock_guard<std::mutex> lock(blessingMutex);
    grantedSetting = granted;
}

bool BlessHelper(const std::string& label, const Authorization& authorization, std::string& problem)
{
    if (!authorization.Holds(BlessHelperRight))
    {
        problem = "not authorized to install the helper";
        return false;
    }
    std::optional<std::string> executable = FindMainBundleResource(label);
    if (!executable || ::access(executable->c_str(), X_OK) != 0)
    {
        problem = "the bundle carries no helper executable " + label;
        return false;
    }
    // The lock is held through the start and the wait, so a second blessing or StopBlessedHelper
    // waits until this one ends.
    std::lock_guard<std::mutex> lock(blessingMutex);
    // The earlier helper is dropped before the new one starts, so blessedHelper holds only the
    // newest.
    blessedHelper.reset();
    try
    {
        blessedHelper = std::make_unique<ChildProcess>(
            ProgramCall{*executable, {"--service-directory", GetLocalServiceSettings().privilegedDirectory}});
    }
    catch (const std::system_error& failure)
    {
        problem = failure.what();
        return false;
    }
    if (!WaitUntilServedBy(label, true, *blessedHelper, kStartLimit))
    {
        blessedHelper.reset();
        problem = "the helper " + label + " did not answer";
        return false;
    }
    return true;
}

void StopBlessedHelper()
{
    std::lock_guard<std::mutex> lock(blessingMutex);
    blessedHelper.reset();
}

bool WaitUntilServedBy(const std::string& name, bool privileged, ChildProcess& process, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Each round connects, closes at once and accepts only a peer whose pid is this process's, not
    // another server of the name.
    while (!process.HasExited())
    {
        LocalServicePeer peer;
        std::string problem;
        int descriptor = ConnectToLocalService(name, privileged, peer, problem);
        CloseDescriptor(descriptor);
        if (descriptor >= 0 && peer.pid == process.Id())
            return true;
        // The deadline is checked after an attempt, so even a zero limit tries once; 10 s with 10
        // ms pauses allows about a thousand rounds at most.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return false;
}
} // namespace Brivane::Platform
