/*
 * Takes a non-blocking exclusive flock on a file opened through OpenPrivateFile and keeps the
 * descriptor in a FileLock, whose destruction closes it and so releases the lock.
 */
#include "platform/FileLock.h"

#include "platform/DownloadFile.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <sys/file.h>
#include <unistd.h>

namespace Brivane::Platform
{
FileLock::Outcome FileLock::TryTake(const std::string& path, std::unique_ptr<FileLock>& lock, std::string& problem)
{
    const int descriptor = OpenPrivateFile(path, problem);
    if (descriptor < 0)
        return Outcome::Failed;
    int locked;
    do
        locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
    {
        // EWOULDBLOCK means another open file holds the lock; that is no error, so problem stays
        // untouched.
        const bool heldElsewhere = errno == EWOULDBLOCK;
        if (!heldElsewhere)
            problem = SystemErrorText("cannot lock " + path);
        ::close(descriptor);
        return heldElsewhere ? Outcome::HeldElsewhere : Outcome::Failed;
    }
    lock.reset(new FileLock(descriptor));
    return Outcome::Taken;
}

FileLock::~FileLock()
{
    // Closing the only descriptor of the open file releases the lock.
    ::close(descriptor);
}
} // namespace Brivane::Platform
