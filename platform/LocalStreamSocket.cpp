/*
 * Creates, checks and connects AF_UNIX stream sockets; the check reads the socket file's owner
 * without following a link.
 */
#include "platform/LocalStreamSocket.h"

#include <cstddef>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Brivane::Platform
{
int OpenLocalStreamSocket()
{
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

bool IsTrustedLocalSocket(const std::string& path)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode))
        return false;
    return status.st_uid == 0 || status.st_uid == ::geteuid();
}

bool ConnectLocalStreamSocket(int descriptor, const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t copied = path.copy(address.sun_path, kMaxLocalSocketPathChars);
    // The length counts only the copied bytes after the header, e.g. a 20-character path gives
    // offsetof(sun_path) plus 20, so no NUL has to fit.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + copied);
    return ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), length) == 0;
}
} // namespace Brivane::Platform
