#pragma once

#include <cstddef>
#include <string>

namespace Brivane::Platform
{
/// Outcome of one non-blocking socket call.
enum class IoStatus
{
    Done,
    /// Nothing could be moved now; wait for the descriptor and try again.
    WouldBlock,
    /// The peer closed the connection (or, for a record, sent one larger than the caller accepts).
    Closed,
    Failed,
};

/// One non-blocking send (no SIGPIPE) of up to `size` bytes; `sent` is how many went out. A send that moves
/// nothing counts as Closed.
IoStatus SendBytes(int descriptor, const char* data, std::size_t size, std::size_t& sent);

/// One non-blocking receive of up to `size` bytes; `received` is how many came. End of stream is Closed.
IoStatus ReceiveBytes(int descriptor, char* data, std::size_t size, std::size_t& received);

/// Looks at the next byte without taking it: Done when one waits, WouldBlock when none does yet, Closed at
/// end of stream, Failed on another error.
IoStatus PeekByte(int descriptor);

/// Sends one whole record of a SOCK_SEQPACKET socket without blocking.
IoStatus SendRecord(int descriptor, const std::string& record);

/// Receives one whole record of at most `maxSize` bytes without blocking; a larger record is consumed and
/// reported as Closed, so that the caller drops a peer that breaks the limit.
IoStatus ReceiveRecord(int descriptor, std::size_t maxSize, std::string& record);

enum class WaitDirection
{
    Read,
    Write,
};

/// Waits at most 50 ms until `first` or `second` (-1 = none) is ready in `direction`. False when both are
/// -1, when the wait fails (not counting a signal, which reports the descriptors as ready: the caller's
/// next non-blocking call decides) or when neither became ready.
bool WaitForDescriptors(WaitDirection direction, int first, int second);

struct Readiness
{
    bool readable = false;
    bool writable = false;
    bool hangUp = false;
    bool woken = false;
};

/// Waits until `descriptor` is readable or `wakeDescriptor` is readable, with `alsoWritable` also until
/// `descriptor` is writable, or until `timeoutMs` passed (-1: no limit). -1 leaves a descriptor out. Sets
/// the flags of what is ready; false when the wait itself failed (a signal counts as a wake-up with nothing
/// ready).
bool WaitForSocketOrWake(int descriptor, bool alsoWritable, int wakeDescriptor, Readiness& readiness, int timeoutMs);

void CloseDescriptor(int descriptor);
} // namespace Brivane::Platform
