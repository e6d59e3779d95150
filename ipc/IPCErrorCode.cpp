#include "ipc/IPCErrorCode.h"

namespace Brivane::IPC
{
// Code 0, so this value converts to false in `if (result)`.
const IPCErrorCode IPCErrorCode::Success(IPCErrorCode::Code::Success);
} // namespace Brivane::IPC
