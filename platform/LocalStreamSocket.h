#pragma once

#include <cstddef>
#include <string>

namespace Brivane::Platform
{
/// The longest socket path that goes into a local socket address.
constexpr std::size_t kMaxLocalSocketPathChars = 102;

/// A new AF_UNIX stream socket, non-blocking and closed on exec; -1 when the system gives none.
int OpenLocalStreamSocket();

/// Whether `path` names a socket (not a link) that belongs to root or to the effective user, so that no
/// other user can have put a listener of theirs in its place.
bool IsTrustedLocalSocket(const std::string& path);

/// Connects `descriptor` to `path`: its first kMaxLocalSocketPathChars characters go into the address,
/// without a terminating NUL, and the address length is the copied length plus the header bytes. False when
/// the connection is refused or would have to wait.
bool ConnectLocalStreamSocket(int descriptor, const std::string& path);
} // namespace Brivane::Platform
