#pragma once

namespace Brivane::Platform
{
/// Shuts both directions of a connected socket, so that a read blocked on it in another thread returns.
/// Safe to call from any thread while the owner uses the socket; does not close the descriptor.
void ShutdownSocket(int descriptor);
} // namespace Brivane::Platform
