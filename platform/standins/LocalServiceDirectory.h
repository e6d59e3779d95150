#pragma once

#include <string>

#include <sys/types.h>

namespace Brivane::Platform
{
/// Where the local services of this machine listen, and whom a privileged service must run as.
///
/// A service named N listens on the SOCK_SEQPACKET socket "<folder>/N". Privileged services use the
/// privileged folder, which must belong to `privilegedOwner` and be writable by nobody else; their socket
/// file and the process behind it must belong to that user too. The services of the user use the user
/// folder, which must be private to the effective user. Defaults: "/run/Brivane/services", root, and
/// "/tmp/Brivane.services.<effective uid>". Tests point the folders at temporary ones and the owner at
/// their own user.
struct LocalServiceSettings
{
    std::string privilegedDirectory;
    std::string userDirectory;
    uid_t privilegedOwner = 0;
};

/// The current settings; any thread.
LocalServiceSettings GetLocalServiceSettings();

/// Replaces the settings; ResetLocalServiceSettings restores the defaults. Any thread; connections opened
/// afterwards see the change.
void SetLocalServiceSettingsForTesting(const LocalServiceSettings& settings);
void ResetLocalServiceSettings();

/// The process and user on the other end of a local connection.
struct LocalServicePeer
{
    pid_t pid = 0;
    uid_t uid = 0;
};

/// Connects to the service `name`: checks its folder and socket file, connects, and for a privileged
/// service checks that the peer runs as the privileged owner. Returns the connected non-blocking,
/// close-on-exec descriptor and fills `peer`, or -1 with `problem` set.
int ConnectToLocalService(const std::string& name, bool privileged, LocalServicePeer& peer, std::string& problem);

/// Makes the listening socket of the service `name` (non-blocking, close-on-exec): creates its folder when
/// missing (0755 for the privileged folder, 0700 for the user's), checks it, replaces a socket file left by
/// an earlier listener of the same owner and lets any user connect to a privileged service. Returns the
/// descriptor and the socket's path, or -1 with `problem` set.
int ListenAsLocalService(const std::string& name, bool privileged, std::string& path, std::string& problem);
} // namespace Brivane::Platform
