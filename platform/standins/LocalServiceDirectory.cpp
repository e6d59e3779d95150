/*
 * Finds, checks and opens the Unix sockets of named local services. Each public call works on its
 * own copy of the settings, taken under settingsMutex, so a concurrent change affects only later
 * calls. Locate turns a name into a path and an expected owner. ConnectToLocalService checks the
 * folder and socket file before connecting and the peer's credentials after. ListenAsLocalService
 * creates and checks the folder, clears a stale socket file and binds. Each failure fills
 * `problem` and yields -1, closing any socket already made.
 */
#include "platform/standins/LocalServiceDirectory.h"

#include "platform/DownloadFile.h"
#include "platform/SystemError.h"

#include <mutex>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Brivane::Platform
{
namespace
{
// Pending connections the kernel holds for the listener before accept4 takes them.
constexpr int kListenBacklog = 16;

LocalServiceSettings DefaultSettings()
{
    // Owner 0 is the root user; the user folder carries the effective uid, so each user of the
    // machine gets a folder of their own.
    return {"/run/Brivane/services", "/tmp/Brivane.services." + std::to_string(::geteuid()), 0};
}

std::mutex settingsMutex;
// Guarded by settingsMutex.
LocalServiceSettings currentSettings = DefaultSettings();

struct ServiceLocation
{
    std::string path;
    uid_t owner = 0;
};

bool CheckFolder(const LocalServiceSettings& settings, bool privileged, std::string& problem)
{
    if (privileged)
        return IsFolderOwnedBy(settings.privilegedDirectory, settings.privilegedOwner, problem);
    return IsPrivateFolder(settings.userDirectory, problem);
}

bool Locate(const std::string& name, bool privileged, const LocalServiceSettings& settings, ServiceLocation& location,
            std::string& problem)
{
    // Rejects names that would stand for the folder itself or its parent, reach into another
    // folder, or be cut short at a NUL once the path goes to the system.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
    {
        problem = "bad service name";
        return false;
    }
    location.path = (privileged ? settings.privilegedDirectory : settings.userDirectory) + "/" + name;
    location.owner = privileged ? settings.privilegedOwner : ::geteuid();
    // sun_path also needs room for the terminating NUL: with the 108-byte sun_path of Linux, a
    // path of up to 107 bytes fits.
    if (location.path.size() >= sizeof(sockaddr_un::sun_path))
    {
        problem = "socket path too long: " + location.path;
        return false;
    }
    return true;
}

sockaddr_un AddressOf(const std::string& path)
{
    // Zero-filled, and the copy takes at most one byte less than sun_path, so the path always ends
    // in a NUL.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

int NewSocket()
{
    // Sequenced packets keep each record's boundaries; non-blocking so no call waits on a slow
    // peer; close-on-exec so child processes do not inherit it.
    return ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

bool IsSocketOf(const std::string& path, uid_t owner, std::string& problem)
{
    struct stat status;
    // lstat, not stat: a symbolic link at the path is not followed, so it fails the socket test.
    if (::lstat(path.c_str(), &status) != 0)
        problem = SystemErrorText("cannot examine " + path);
    else if (!S_ISSOCK(status.st_mode))
        problem = path + " is not a socket";
    else if (status.st_uid != owner)
        problem = path + " belongs to another user";
    else
        return true;
    return false;
}

// Connects the non-blocking socket; a listener whose queue is full counts as not answering.
bool ConnectSocket(int descriptor, const std::string& path, std::string& problem)
{
    sockaddr_un address = AddressOf(path);
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return true;
    problem = SystemErrorText("cannot connect to " + path);
    return false;
}

bool PeerOf(int descriptor, LocalServicePeer& peer, std::string& problem)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // SO_PEERCRED yields the other end's process and user as recorded by the kernel, not as the
    // peer states them.
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
    {
        problem = SystemErrorText("cannot tell the peer");
        return false;
    }
    peer.pid = credentials.pid;
    peer.uid = credentials.uid;
    return true;
}

bool PrepareFolder(const LocalServiceSettings& settings, bool privileged, std::string& problem)
{
    if (!privileged)
        return EnsurePrivateFolder(settings.userDirectory, problem);
    // An existing folder gets past this step; CheckFolder then decides whether it may be used.
    if (::mkdir(settings.privilegedDirectory.c_str(), 0755) != 0 && errno != EEXIST)
    {
        problem = SystemErrorText("cannot create " + settings.privilegedDirectory);
        return false;
    }
    return CheckFolder(settings, privileged, problem);
}

// A socket file left by an earlier listener of the same owner is ours to replace; anything else stays.
bool ClearSocketPath(const ServiceLocation& location, std::string& problem)
{
    struct stat status;
    // Nothing at the path means nothing to clear; any other lstat failure falls through to
    // IsSocketOf, which reports it.
    if (::lstat(location.path.c_str(), &status) != 0 && errno == ENOENT)
        return true;
    if (!IsSocketOf(location.path, location.owner, problem))
        return false;
    if (::unlink(location.path.c_str()) != 0)
    {
        problem = SystemErrorText("cannot remove " + location.path);
        return false;
    }
    return true;
}
} // namespace

LocalServiceSettings GetLocalServiceSettings()
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    return currentSettings;
}

void SetLocalServiceSettingsForTesting(const LocalServiceSettings& settings)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    currentSettings = settings;
}

void ResetLocalServiceSettings()
{
    SetLocalServiceSettingsForTesting(DefaultSettings());
}

int ConnectToLocalService(const std::string& name, bool privileged, LocalServicePeer& peer, std::string& problem)
{
    LocalServiceSettings settings = GetLocalServiceSettings();
    ServiceLocation location;
    // Every check on the folder and socket file comes before a socket is made, so a failed check
    // leaves no descriptor to close.
    if (!Locate(name, privileged, settings, location, problem) || !CheckFolder(settings, privileged, problem) ||
        !IsSocketOf(location.path, location.owner, problem))
        return -1;
    int descriptor = NewSocket();
    if (descriptor < 0)
    {
        problem = SystemErrorText("cannot make a socket");
        return -1;
    }
    bool trusted = ConnectSocket(descriptor, location.path, problem) && PeerOf(descriptor, peer, problem);
    // Only a privileged service's peer must run as the owner; for a user service the peer's user
    // is filled into `peer` but not compared.
    if (trusted && privileged && peer.uid != location.owner)
    {
        problem = "the service " + name + " does not run as its owner";
        trusted = false;
    }
    if (!trusted)
    {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

int ListenAsLocalService(const std::string& name, bool privileged, std::string& path, std::string& problem)
{
    LocalServiceSettings settings = GetLocalServiceSettings();
    ServiceLocation location;
    if (!Locate(name, privileged, settings, location, problem) || !PrepareFolder(settings, privileged, problem) ||
        !ClearSocketPath(location, problem))
        return -1;
    int descriptor = NewSocket();
    if (descriptor < 0)
    {
        problem = SystemErrorText("cannot make a socket");
        return -1;
    }
    sockaddr_un address = AddressOf(location.path);
    // The short-circuit order matters: chmod runs only once bind has made the socket file. Mode
    // 0666 lets any user connect to a privileged service; a user socket keeps the mode bind gave
    // it inside the private folder.
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (privileged && ::chmod(location.path.c_str(), 0666) != 0) || ::listen(descriptor, kListenBacklog) != 0)
    {
        problem = SystemErrorText("cannot listen at " + location.path);
        ::close(descriptor);
        return -1;
    }
    path = location.path;
    return descriptor;
}
} // namespace Brivane::Platform
