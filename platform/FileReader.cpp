/*
 * Opens or duplicates a descriptor of a regular file and reads it with pread, so reads neither use
 * nor move the offset that a duplicate shares with its writer.
 */
#include "platform/FileReader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Brivane::Platform
{
std::unique_ptr<FileReader> FileReader::Open(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting on a named pipe with no writer; the type check after
    // it refuses such a file anyway.
    int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<FileReader>(new FileReader(descriptor));
}

std::unique_ptr<FileReader> FileReader::ForDescriptor(int descriptor)
{
    // The duplicate gets close-on-exec and is closed only by this reader, so it stays usable after
    // the writer closes its own.
    int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    return std::unique_ptr<FileReader>(new FileReader(own));
}

// An advice length of 0 covers the file to its end, however far it grows.
FileReader::FileReader(int descriptor) : descriptor(descriptor)
{
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileReader::~FileReader()
{
    ::close(descriptor);
}

std::int64_t FileReader::Size() const
{
    struct stat status;
    return ::fstat(descriptor, &status) == 0 ? status.st_size : -1;
}

std::int64_t FileReader::ReadAt(std::uint64_t offset, char* data, std::size_t size)
{
    while (true)
    {
        ssize_t count = ::pread(descriptor, data, size, static_cast<off_t>(offset));
        // Only an interrupted call is retried; a short read is returned as it is.
        if (count >= 0 || errno != EINTR)
            return count;
    }
}
} // namespace Brivane::Platform
