#pragma once

#include "ipc/IPCErrorCode.h"

#include <ostream>

namespace Brivane::IPC
{
/// How test failures show an error code.
inline void PrintTo(const IPCErrorCode& result, std::ostream* out)
{
    *out << "IPCErrorCode " << result.code;
}
} // namespace Brivane::IPC
