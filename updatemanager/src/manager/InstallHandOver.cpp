#include "updatemanager/src/manager/InstallHandOver.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "updatemanager/src/installation/InstallThread.h"
#include "updatemanager/src/installation/Installer.h"
#include "updatemanager/src/installation/QueueInstaller.h"

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "update_manager";
} // namespace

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
        held.insert(&installer);
    return queued;
}

Installer* InstallHandOver::TakeFinished()
{
    InstallThread* thread = InstallThread::GetInstance();
    if (!thread->HasResult())
        return nullptr;
    Installer* installer = thread->PopResult();
    if (installer && held.erase(installer) != 0)
        installer->ApplyOutcome(installer->GetOutcome());
    return installer;
}

void InstallHandOver::EndInstallThread()
{
    InstallThread::DestroyInstance();
}
} // namespace Brivane::UpdateManager
