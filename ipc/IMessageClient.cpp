#include "ipc/IMessageClient.h"

namespace Brivane::IPC
{
void IMessageClient::SetSourceName(const std::string& name)
{
    sourceName = name;
}
} // namespace Brivane::IPC
