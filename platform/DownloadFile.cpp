/*
 * Checks that a folder belongs only to the effective user, opens files inside it, and wraps such a
 * descriptor in DownloadFile, an ostream over a 256 KiB buffer. OpenPrivateFile checks the folder
 * before opening and the file type after. Bytes written to Stream collect in Buffer until it fills
 * or a seek, Truncate or Close runs; Flush then writes them at the descriptor's current offset and
 * reports each written piece to the observer. flushedPosition tracks where the buffered bytes
 * start, so tellp needs no system call.
 */
#include "platform/DownloadFile.h"

#include "platform/Paths.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Brivane::Platform
{
namespace
{
// Each DownloadFile owns one buffer of this size; without a seek, truncate or close, a write
// reaches the file once this many bytes have collected.
constexpr std::size_t kBufferSize = 256 * 1024;

// What a file that is not a folder is, for a problem text.
const char* KindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a link";
    if (S_ISFIFO(mode))
        return "a pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISREG(mode))
        return "a file";
    return "a device";
}

// Keeps the permission and special bits as four octal digits, e.g. a regular file of mode 0100664
// gives "0664"; eight chars hold them and the NUL.
std::string OctalMode(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}
} // namespace

bool IsPrivateFolder(const std::string& folder, std::string& problem)
{
    return IsFolderOwnedBy(folder, ::geteuid(), problem);
}

bool IsFolderOwnedBy(const std::string& folder, uid_t owner, std::string& problem)
{
    struct stat status;
    // lstat, not stat, so a link to a folder is judged as a link and refused rather than followed.
    if (::lstat(folder.c_str(), &status) != 0)
    {
        problem = SystemErrorText("cannot examine " + folder);
        return false;
    }
    // The checks run in order: type, then owner, then group or other write bits; the first that
    // fails names the problem, e.g. the user's own folder of mode 0775 fails on the third.
    if (!S_ISDIR(status.st_mode))
        problem = folder + " is " + KindOf(status.st_mode) + ", not a folder";
    else if (status.st_uid != owner)
        problem = folder + " belongs to another user (user id " + std::to_string(status.st_uid) + ")";
    else if (status.st_mode & (S_IWGRP | S_IWOTH))
        problem = folder + " can be written by others (mode " + OctalMode(status.st_mode) + ")";
    else
        return true;
    return false;
}

bool EnsurePrivateFolder(const std::string& folder, std::string& problem)
{
    // An existing path goes on to the check, so a folder made earlier with another owner or mode
    // is refused there, not changed.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    {
        problem = SystemErrorText("cannot create " + folder);
        return false;
    }
    return IsPrivateFolder(folder, problem);
}

int OpenPrivateFile(const std::string& path, std::string& error)
{
    // The folder is checked before the open, so no other user can have put a file or link under
    // this name; O_NOFOLLOW also refuses a link at the last name.
    if (!IsPrivateFolder(FolderOf(path), error))
        return -1;
    int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
    {
        error = SystemErrorText("cannot open " + path);
        return -1;
    }
    struct stat status;
    // O_CREAT also opens an existing pipe or device, so fstat on the descriptor checks what was
    // really opened.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(descriptor);
        error = path + " is not a regular file";
        return -1;
    }
    return descriptor;
}

std::unique_ptr<DownloadFile> DownloadFile::Open(const std::string& path, std::string& error)
{
    int descriptor = OpenPrivateFile(path, error);
    if (descriptor < 0)
        return nullptr;
    return std::unique_ptr<DownloadFile>(new DownloadFile(descriptor));
}

// Members are built in declaration order: descriptor, buffer, then stream, which needs buffer to
// exist first.
DownloadFile::DownloadFile(int descriptor) : descriptor(descriptor), buffer(descriptor), stream(&buffer) {}

DownloadFile::~DownloadFile()
{
    Close();
}

bool DownloadFile::Seek(std::uint64_t offset)
{
    // seekp reaches Buffer::seekpos, which flushes the buffered bytes at the old position before
    // moving the offset.
    stream.seekp(static_cast<std::streamoff>(offset));
    return !stream.fail();
}

bool DownloadFile::Truncate(std::uint64_t size)
{
    // Flushes first so the buffered bytes land before the cut; a later flush would otherwise write
    // them past the new end.
    return buffer.Flush() == 0 && ::ftruncate(descriptor, static_cast<off_t>(size)) == 0;
}

bool DownloadFile::Close()
{
    if (descriptor < 0)
        return true;
    bool flushed = buffer.Flush() == 0;
    // The descriptor is closed and set to -1 even when the flush failed, so the destructor's Close
    // does nothing more.
    bool closed = ::close(descriptor) == 0;
    descriptor = -1;
    return flushed && closed;
}

DownloadFile::Buffer::Buffer(int descriptor) : descriptor(descriptor), space(new char[kBufferSize])
{
    setp(space.get(), space.get() + kBufferSize);
}

int DownloadFile::Buffer::Flush()
{
    const char* next = pbase();
    while (next < pptr())
    {
        ssize_t written = ::write(descriptor, next, static_cast<std::size_t>(pptr() - next));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        // The observer sees only bytes that write() accepted, at the offset they went to, e.g. 100
        // bytes from offset 0 taken as 60 then 40 report (0, 60) and (60, 40).
        if (observer)
            observer(static_cast<std::uint64_t>(flushedPosition), next, static_cast<std::size_t>(written));
        next += written;
        flushedPosition += written;
    }
    bool complete = next == pptr();
    // What could not be written is dropped, never written again at a later offset.
    setp(space.get(), space.get() + kBufferSize);
    return complete ? 0 : -1;
}

DownloadFile::Buffer::int_type DownloadFile::Buffer::overflow(int_type c)
{
    // Runs when the put area is full; flushing empties it, so the pending character then goes at
    // its start.
    if (Flush() != 0)
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
    {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    // not_eof turns an eof argument into a success value, so a plain flush request through
    // overflow does not read as failure.
    return traits_type::not_eof(c);
}

int DownloadFile::Buffer::sync()
{
    return Flush();
}

DownloadFile::Buffer::pos_type DownloadFile::Buffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                             std::ios_base::openmode)
{
    // tellp asks with cur and 0, answered from the counters without flushing, e.g. flushedPosition
    // 1000 with 24 bytes buffered gives 1024.
    if (direction == std::ios_base::cur && offset == 0)
        return pos_type(flushedPosition + (pptr() - pbase()));
    if (Flush() != 0)
        return pos_type(off_type(-1));
    int whence = direction == std::ios_base::beg ? SEEK_SET : direction == std::ios_base::cur ? SEEK_CUR : SEEK_END;
    off_t position = ::lseek(descriptor, offset, whence);
    if (position < 0)
        return pos_type(off_type(-1));
    // The put area is empty after Flush, so the new offset is where the next buffered byte will
    // start.
    flushedPosition = position;
    return pos_type(position);
}

DownloadFile::Buffer::pos_type DownloadFile::Buffer::seekpos(pos_type position, std::ios_base::openmode mode)
{
    return seekoff(off_type(position), std::ios_base::beg, mode);
}
} // namespace Brivane::Platform
