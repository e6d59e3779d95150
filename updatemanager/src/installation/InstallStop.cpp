#include "updatemanager/src/installation/InstallStop.h"

namespace Brivane::UpdateManager
{
namespace
{
thread_local InstallStop* obeyed = nullptr;
} // namespace

void InstallStop::Request()
{
    std::lock_guard<std::mutex> lock(mutex);
    requested = true;
    if (waiting)
        waiting->CancelConnection();
}

InstallStop::Binding::Binding(InstallStop& stop) : previous(obeyed)
{
    obeyed = &stop;
}

InstallStop::Binding::~Binding()
{
    obeyed = previous;
}

bool InstallStop::IsRequested()
{
    if (!obeyed)
        return false;
    std::lock_guard<std::mutex> lock(obeyed->mutex);
    return obeyed->requested;
}

IPC::IPCErrorCode InstallStop::WaitForReply(IPC::IMessageClient& client, std::string& reply)
{
    InstallStop* stop = obeyed;
    if (!stop)
        return client.WaitForReply(reply);
    {
        std::lock_guard<std::mutex> lock(stop->mutex);
        if (stop->requested)
            client.CancelConnection();
        else
            stop->waiting = &client;
    }
    IPC::IPCErrorCode result = client.WaitForReply(reply);
    std::lock_guard<std::mutex> lock(stop->mutex);
    stop->waiting = nullptr;
    return result;
}
} // namespace Brivane::UpdateManager
