#pragma once

#include <chrono>

namespace Brivane::UpdateManager
{
/// The time bounds of the program's HTTP(S) requests. Every session waits at most `connect` for a connection (a
/// TLS handshake included), `send` for each write and `receive` for each read, so that a silent server ends a
/// request; a resources request also ends when its whole exchange has taken `resourcesExchange`, so that a
/// server that trickles its answer ends it too. A download has no bound on its whole exchange: one that keeps
/// receiving bytes goes on.
struct RequestBounds
{
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds send{10000};
    std::chrono::milliseconds receive{10000};
    std::chrono::milliseconds resourcesExchange{30000};
};

/// The bounds in force; any thread may read them. A session takes them when it is made.
RequestBounds CurrentRequestBounds();

/// Replaces the bounds (for tests that wait for a bound); default-constructed bounds restore the program's own.
void SetRequestBoundsForTesting(const RequestBounds& bounds);
} // namespace Brivane::UpdateManager
