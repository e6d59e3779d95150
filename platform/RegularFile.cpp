/*
 * Reads a whole regular file into a string, refusing links, other kinds of file and files over a
 * size limit, and reports the outcome as a FileRead value with a problem text. Descriptor closes
 * the file on every return path.
 */
#include "platform/RegularFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Brivane::Platform
{
namespace
{
class Descriptor
{
public:
    explicit Descriptor(int value) : value(value) {}
    ~Descriptor()
    {
        if (value >= 0)
            ::close(value);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return value; }

private:
    int value;
};

// Uses the current errno, so it must run before any other call can change it.
std::string SystemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}
} // namespace

FileRead ReadRegularFile(const std::string& path, std::size_t maxSize, std::string& content, std::string& problem)
{
    content.clear();
    // O_NOFOLLOW refuses a link at the last name, O_NONBLOCK keeps a named pipe from blocking the
    // open, and O_NOCTTY keeps a terminal from becoming the controlling terminal.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0)
    {
        // A link at the last name (ELOOP) or a socket (ENXIO) is there, but is no file to read.
        bool present = errno == ELOOP || errno == ENXIO;
        problem = present ? path + " is not a regular file" : SystemError("cannot open " + path);
        return present ? FileRead::NotRegular : FileRead::CannotOpen;
    }
    struct stat status;
    if (::fstat(file.Get(), &status) != 0)
    {
        problem = SystemError("cannot examine " + path);
        return FileRead::Failed;
    }
    if (!S_ISREG(status.st_mode))
    {
        problem = path + " is not a regular file";
        return FileRead::NotRegular;
    }
    // Checked before any allocation, e.g. a 1025-byte file with a limit of 1024 is refused without
    // reading.
    if (static_cast<std::uintmax_t>(status.st_size) > maxSize)
    {
        problem = path + " is larger than " + std::to_string(maxSize) + " bytes";
        return FileRead::TooLarge;
    }
    // The string is sized from fstat and read into directly; a file that shrinks meanwhile ends in
    // EndedEarly, and one that grows is read only up to its old size.
    content.assign(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < content.size())
    {
        ssize_t count = ::read(file.Get(), content.data() + done, content.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
        {
            problem = SystemError("cannot read " + path);
            return FileRead::Failed;
        }
        if (count == 0)
        {
            problem = path + " ended before its size";
            return FileRead::EndedEarly;
        }
        done += static_cast<std::size_t>(count);
    }
    return FileRead::Complete;
}
} // namespace Brivane::Platform
