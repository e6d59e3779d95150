#include "updatemanager/src/manager/InstallHandOver.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "updatemanager/src/installation/InstallThread.h"
#include "updatemanager/src/installation/Installer.h"
#include "updatemanager/src/installation/QueueInstaller.h"
#include "updatemanager/src/records/ProductState.h"

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "update_manager";

// The records that the hand-overs of the process gave the install thread, by owner, and those finished that wait for
// their own hand-over. On the message thread only, which is also the one consumer of the thread's results. Each
// hand-over takes its entries out when it goes.
struct Claims
{
    std::map<Installer*, const InstallHandOver*, std::less<>> owners;
    std::vector<Installer*> waiting;
};

Claims& AllClaims()
{
    static Claims claims;
    return claims;
}

// What a record comes back with when the thread stops before its step: nothing was installed or uninstalled.
InstallOutcome NotRun(int handedState)
{
    std::string text = "Not run: the install thread stopped before this step\n";
    if (handedState == ProductState::InstallInProgress)
        return InstallOutcome{ProductState::InstallError, text};
    return InstallOutcome{handedState, text};
}

InstallHandOver::Finished TakeBack(Installer* record)
{
    AllClaims().owners.erase(record);
    return InstallHandOver::Finished{record, true};
}
} // namespace

// The claims are made first, so that they outlast every hand-over, one of a static object too.
InstallHandOver::InstallHandOver()
{
    AllClaims();
}

InstallHandOver::~InstallHandOver()
{
    Claims& claims = AllClaims();
    for (auto claim = claims.owners.begin(); claim != claims.owners.end();)
        claim = claim->second == this ? claims.owners.erase(claim) : std::next(claim);
    claims.waiting.erase(std::remove_if(claims.waiting.begin(), claims.waiting.end(),
                                        [&claims](const Installer* record)
                                        { return claims.owners.count(record) == 0; }),
                         claims.waiting.end());
}

bool InstallHandOver::Hand(Installer& installer)
{
    // The thread replaces it with the outcome of the step it runs.
    installer.SetOutcome(NotRun(installer.GetState()));
    bool queued = false;
    try
    {
        queued = QueueInstaller(&installer);
    }
    catch (const std::exception& error)
    {
        Log(kCategory, LogLevel::Error, "Could not hand the installer ", installer.GetInstallerPath(),
            " to the install thread: ", ExceptionText(error));
    }
    if (queued)
        AllClaims().owners[&installer] = this;
    return queued;
}

bool InstallHandOver::Holds(const Installer& installer) const
{
    const auto& owners = AllClaims().owners;
    auto claim = owners.find(&installer);
    return claim != owners.end() && claim->second == this;
}

InstallHandOver::Finished InstallHandOver::TakeFinished()
{
    Claims& claims = AllClaims();
    auto waiting = std::find_if(claims.waiting.begin(), claims.waiting.end(),
                                [this](const Installer* record) { return Holds(*record); });
    if (waiting != claims.waiting.end())
    {
        Installer* record = *waiting;
        claims.waiting.erase(waiting);
        return TakeBack(record);
    }
    InstallThread* thread = InstallThread::GetInstance();
    while (thread->HasResult())
    {
        Installer* record = thread->PopResult();
        if (!record)
            break;
        if (Holds(*record))
            return TakeBack(record);
        if (claims.owners.count(record) == 0)
            return Finished{record, false};
        claims.waiting.push_back(record);
    }
    return Finished{};
}

void InstallHandOver::EndInstallThread()
{
    Claims& claims = AllClaims();
    bool holdsOwn = std::any_of(claims.owners.begin(), claims.owners.end(),
                                [this](const auto& claim) { return claim.second == this; });
    bool othersHold = std::any_of(claims.owners.begin(), claims.owners.end(),
                                  [this](const auto& claim) { return claim.second != this; });
    // The thread is one for the process: another hand-over's installs go on with it, unless records of this one's,
    // which go with it, are there too.
    if (!holdsOwn && othersHold)
        return;
    InstallThread::DestroyInstance();
    // The other hand-overs' records are no longer with a thread: each waits for its own hand-over, with the outcome
    // of its step, or of one that did not run.
    for (const auto& [record, owner] : claims.owners)
    {
        if (owner != this && std::find(claims.waiting.begin(), claims.waiting.end(), record) == claims.waiting.end())
            claims.waiting.push_back(record);
    }
}
} // namespace Brivane::UpdateManager
