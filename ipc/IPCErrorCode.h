#pragma once

#include <string>

namespace Brivane::IPC
{
/// The outcome of an IPC operation. True when it failed: `if (result)` reads "if it went wrong".
/// Equality compares the codes only. A plain value.
class IPCErrorCode
{
public:
    enum class Code : int
    {
        Success = 0,
        UnexpectedReply = 1,
        ConnectionFailure = 2,
        Timeout = 3,
        Busy = 4,
        NoPendingRequest = 5,
        MalformedFrame = 6,
    };

    IPCErrorCode(Code code) : code(static_cast<int>(code)) {}
    virtual ~IPCErrorCode() = default;
    IPCErrorCode(const IPCErrorCode&) = default;
    IPCErrorCode& operator=(const IPCErrorCode&) = default;

    explicit operator bool() const { return code != 0; }
    bool operator==(const IPCErrorCode& other) const { return code == other.code; }
    bool operator!=(const IPCErrorCode& other) const { return code != other.code; }

    /// What every successful operation returns a copy of.
    static const IPCErrorCode Success;

    int code;
    std::string message;
};
} // namespace Brivane::IPC
