#include "updatemanager/src/manager/InstallHandOver.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "updatemanager/src/installation/InstallThread.h"
#include "updatemanager/src/installation/Installer.h"
#include "updatemanager/src/installation/QueueInstaller.h"

#include <algorithm>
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
    std::map<const Installer*, const InstallHandOver*> owners;
    std::vector<Installer*> waiting;
};

Claims& AllClaims()
{
    static Claims claims;
    return claims;
}

InstallHandOver::Finished TakeBack(Installer* record)
{
    AllClaims().owners.erase(record);
    record->ApplyOutcome(record->GetOutcome());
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

bool InstallHandOver::Hand(Installer& installer, int handedState)
{
    installer.SetState(handedState);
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
    const std::map<const Installer*, const InstallHandOver*>& owners = AllClaims().owners;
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
    const std::map<const Installer*, const InstallHandOver*>& owners = AllClaims().owners;
    bool holdsOwn =
        std::any_of(owners.begin(), owners.end(), [this](const auto& claim) { return claim.second == this; });
    bool othersHold =
        std::any_of(owners.begin(), owners.end(), [this](const auto& claim) { return claim.second != this; });
    // The thread is one for the process: another hand-over's installs go on with it, unless records of this one's,
    // which go with it, are there too.
    if (holdsOwn || !othersHold)
        InstallThread::DestroyInstance();
}
} // namespace Brivane::UpdateManager
