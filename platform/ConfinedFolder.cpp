/*
 * Holds a folder open by descriptor and acts on names inside it with the *at calls, refusing links
 * at the last name (AT_SYMLINK_NOFOLLOW, O_NOFOLLOW, O_EXCL), so folders reached one name at a
 * time with OpenFolder are real folders. NewFile owns the write descriptor that CreateNewFile and
 * CreateUniqueFile return. Unique names are a prefix and six random letters or digits, tried up to
 * 100 times. Resolve walks a path with openat2, confined beneath the folder. Failures throw
 * std::system_error carrying errno.
 */
#include "platform/ConfinedFolder.h"

#include "platform/WriteAll.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace Brivane::Platform
{
namespace
{
// Takes errno as it stands, so it must follow the failing call directly.
[[noreturn]] void ThrowSystemError(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

std::string RandomCharacters(std::size_t count)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Seeded once per thread from random_device.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // The array holds 62 characters plus its NUL, so indices run 0 to sizeof - 2 = 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += alphabet[pick(generator)];
    return text;
}
} // namespace

NewFile::~NewFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

void NewFile::Write(const char* data, std::size_t size)
{
    if (!WriteAll(descriptor, data, size))
        ThrowSystemError("cannot write " + name);
}

void NewFile::Close()
{
    // Marked closed before closing, so the destructor never closes it again, even when close
    // reports an error.
    int closing = descriptor;
    descriptor = -1;
    if (::close(closing) != 0)
        ThrowSystemError("cannot close " + name);
}

std::unique_ptr<ConfinedFolder> ConfinedFolder::Open(const std::string& path)
{
    // No O_NOFOLLOW here: links on the way to and at `path` are followed.
    int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        ThrowSystemError("cannot open the folder " + path);
    return std::unique_ptr<ConfinedFolder>(new ConfinedFolder(descriptor));
}

ConfinedFolder::~ConfinedFolder()
{
    ::close(descriptor);
}

EntryKind ConfinedFolder::KindOf(const std::string& name) const
{
    struct stat status;
    // The entry itself is examined, so a link is reported as Link, dangling or not.
    if (::fstatat(descriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    {
        if (errno == ENOENT)
            return EntryKind::Missing;
        ThrowSystemError("cannot examine " + name);
    }
    if (S_ISLNK(status.st_mode))
        return EntryKind::Link;
    if (S_ISDIR(status.st_mode))
        return EntryKind::Folder;
    return S_ISREG(status.st_mode) ? EntryKind::File : EntryKind::Other;
}

FolderIdentity ConfinedFolder::Identity() const
{
    struct stat status;
    if (::fstat(descriptor, &status) != 0)
        ThrowSystemError("cannot examine a folder");
    FolderIdentity identity;
    identity.device = status.st_dev;
    identity.number = status.st_ino;
    return identity;
}

std::unique_ptr<ConfinedFolder> ConfinedFolder::OpenFolder(const std::string& name, bool create, bool& created) const
{
    created = false;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int opened = ::openat(descriptor, name.c_str(), flags);
    if (opened < 0 && errno == ENOENT && create)
    {
        // EEXIST means another creator came first; `created` stays false and the reopen below,
        // still with O_NOFOLLOW, refuses a link placed meanwhile.
        if (::mkdirat(descriptor, name.c_str(), 0755) == 0)
            created = true;
        else if (errno != EEXIST)
            ThrowSystemError("cannot make the folder " + name);
        opened = ::openat(descriptor, name.c_str(), flags);
    }
    if (opened < 0)
    {
        // O_NOFOLLOW with O_DIRECTORY says ENOTDIR for a link too: tell the two apart for the caller.
        if (errno == ENOTDIR && KindOf(name) == EntryKind::Link)
            errno = ELOOP;
        ThrowSystemError("cannot open the folder " + name);
    }
    return std::unique_ptr<ConfinedFolder>(new ConfinedFolder(opened));
}

std::unique_ptr<ConfinedFolder> ConfinedFolder::OpenParent() const
{
    // ".." is never a link, so following is not at issue here.
    int opened = ::openat(descriptor, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0)
        ThrowSystemError("cannot open the folder that holds a folder");
    return std::unique_ptr<ConfinedFolder>(new ConfinedFolder(opened));
}

std::unique_ptr<NewFile> ConfinedFolder::CreateNewFile(const std::string& name, bool executable) const
{
    // O_CREAT with O_EXCL fails on any existing entry, a dangling link included.
    int opened = ::openat(descriptor, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                          executable ? 0755 : 0644);
    if (opened >= 0)
        return std::make_unique<NewFile>(opened, name);
    // EEXIST gives null so callers can try another name.
    if (errno != EEXIST)
        ThrowSystemError("cannot create the file " + name);
    return nullptr;
}

std::unique_ptr<NewFile> ConfinedFolder::CreateUniqueFile(const std::string& prefix, bool executable) const
{
    // Each try draws six new characters from 62; after 100 taken names the loop ends.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        if (std::unique_ptr<NewFile> file = CreateNewFile(prefix + RandomCharacters(6), executable))
            return file;
    }
    // errno is still EEXIST from the last try.
    ThrowSystemError("cannot find a free name " + prefix + "...");
}

std::string ConfinedFolder::CreateUniqueLink(const std::string& prefix, const std::string& target) const
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        std::string name = prefix + RandomCharacters(6);
        // symlinkat never replaces an entry; EEXIST only means the name is taken.
        if (::symlinkat(target.c_str(), descriptor, name.c_str()) == 0)
            return name;
        if (errno != EEXIST)
            ThrowSystemError("cannot create a link " + prefix + "...");
    }
    ThrowSystemError("cannot find a free name " + prefix + "...");
}

LinkResolution ConfinedFolder::Resolve(const std::string& path) const
{
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    // RESOLVE_BENEATH refuses any step out of the folder, whether by "..", an absolute path or a
    // link, and magic links are refused as well.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        // O_PATH opens without reading and, lacking O_NOFOLLOW, follows a link at the last name.
        long opened = ::syscall(SYS_openat2, descriptor, path.c_str(), &how, sizeof how);
        if (opened >= 0)
        {
            ::close(static_cast<int>(opened));
            return LinkResolution::Inside;
        }
        switch (errno)
        {
        case ENOENT:
        case ENOTDIR:
            return LinkResolution::Unresolved;
        case EXDEV:
            return LinkResolution::Leaves;
        case ELOOP:
            return LinkResolution::TooDeep;
        case EAGAIN:
            continue; // a rename elsewhere on the system raced with the walk: walk again
        default:
            ThrowSystemError("cannot resolve " + path);
        }
    }
    // Reached after 100 EAGAIN results; errno is EAGAIN.
    ThrowSystemError("cannot resolve " + path);
}

void ConfinedFolder::Rename(const std::string& from, const std::string& to) const
{
    if (::renameat(descriptor, from.c_str(), descriptor, to.c_str()) != 0)
        ThrowSystemError("cannot rename " + from + " to " + to);
}

void ConfinedFolder::RemoveFile(const std::string& name) const
{
    if (::unlinkat(descriptor, name.c_str(), 0) != 0)
        ThrowSystemError("cannot remove " + name);
}

bool ConfinedFolder::RemoveFolder(const std::string& name) const
{
    if (::unlinkat(descriptor, name.c_str(), AT_REMOVEDIR) == 0)
        return true;
    // Linux may report a non-empty folder with either errno.
    if (errno == ENOTEMPTY || errno == EEXIST)
        return false;
    ThrowSystemError("cannot remove the folder " + name);
}

std::size_t PathLimit()
{
    // PATH_MAX counts the terminating NUL: 4096 gives 4095.
    return PATH_MAX - 1;
}

std::uint64_t AvailableBytesAt(const std::string& path)
{
    // An empty path means the current folder.
    std::string existing = path.empty() ? "." : path;
    struct statvfs status;
    while (::statvfs(existing.c_str(), &status) != 0)
    {
        // Only a missing path walks up; the walk stops at "." or "/".
        if (errno != ENOENT || existing == "." || existing == "/")
            ThrowSystemError("cannot examine the file system of " + path);
        std::size_t end = existing.find_last_not_of('/');
        std::size_t slash = end == std::string::npos ? std::string::npos : existing.rfind('/', end);
        // "a/b/c/" becomes "a/b", "/x" becomes "/", and a name without a slash becomes ".".
        existing = slash == std::string::npos ? "." : slash == 0 ? "/" : existing.substr(0, slash);
    }
    std::uint64_t blocks = status.f_bavail;
    // f_bavail counts the blocks left to unprivileged writers in units of f_frsize: 1000 blocks of
    // 4096 give 4096000 bytes.
    return blocks * status.f_frsize;
}
} // namespace Brivane::Platform
