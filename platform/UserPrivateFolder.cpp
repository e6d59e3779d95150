/*
 * Picks a per-user folder under a shared base and has EnsurePrivateFolder create and check it: the
 * base itself when the effective user owns it, else a side folder named by the user id.
 */
#include "platform/UserPrivateFolder.h"

#include "platform/DownloadFile.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace Brivane::Platform
{
std::string EnsureUserPrivateFolder(const std::string& base, std::string& problem)
{
    // Made first, so that the owner examined next is the folder's for good: nobody can take it over later.
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
    {
        problem = SystemErrorText("cannot create " + base);
        return {};
    }
    struct stat status;
    // lstat judges a link at base by the link's own owner, so a link planted by another user leads
    // to the side folder.
    if (::lstat(base.c_str(), &status) != 0)
    {
        problem = SystemErrorText("cannot examine " + base);
        return {};
    }
    const uid_t user = ::geteuid();
    // For user id 501 and a base owned by someone else, this gives base + "-501".
    const std::string chosen = status.st_uid == user ? base : base + "-" + std::to_string(user);
    if (!EnsurePrivateFolder(chosen, problem))
        return {};
    return chosen;
}

std::string EnsureUserLockFolder(const std::string& base, std::string& problem)
{
    const std::string folder = base + "-locks-" + std::to_string(::geteuid());
    if (!EnsurePrivateFolder(folder, problem))
        return {};
    return folder;
}
} // namespace Brivane::Platform
