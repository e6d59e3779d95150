#pragma once

#include <memory>
#include <string>

namespace Brivane::Platform
{
/// An exclusive advisory lock (flock) on a lock file, held while the object lives. Whoever asks for the lock of
/// the same file meanwhile, in this process or another, is told that it is taken. The lock ends with the object,
/// or with the process however it ends (a kill included), and the programs that the process starts do not
/// inherit it. The lock file is created with mode 0600 when missing and is left in place; it is opened without
/// following a link, must be a regular file, and its folder must be private (IsPrivateFolder), so that no other
/// user can take the lock or put something else there. Belongs to one thread.
class FileLock
{
public:
    enum class Outcome
    {
        Taken,
        HeldElsewhere,
        Failed,
    };

    /// Asks once, without waiting: Taken with `lock` holding it; HeldElsewhere while someone else holds it; Failed
    /// with `problem` set when the lock file is refused or cannot be opened or locked.
    static Outcome TryTake(const std::string& path, std::unique_ptr<FileLock>& lock, std::string& problem);

    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(int descriptor) : descriptor(descriptor) {}

    int descriptor;
};
} // namespace Brivane::Platform
