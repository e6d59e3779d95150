#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace Brivane::Platform
{
/// What stands at a name in a folder; a link counts as a link, never as what it points to.
enum class EntryKind
{
    Missing,
    File,
    Folder,
    Link,
    Other, // a named pipe, a device or a socket
};

/// What tells one folder from every other while it exists: its device and its file number.
struct FolderIdentity
{
    std::uint64_t device = 0;
    std::uint64_t number = 0;

    bool operator==(const FolderIdentity& other) const { return device == other.device && number == other.number; }
    bool operator!=(const FolderIdentity& other) const { return !(*this == other); }
};

/// Where a link leads, as the system resolves it from the folder it starts in.
enum class LinkResolution
{
    Inside,     // to something below the folder
    Unresolved, // to nothing yet: a name on the way is missing or no folder, and the rest is not walked
    Leaves,     // out of the folder, or to an absolute path
    TooDeep,    // through more links than the system follows
};

/// A file made by ConfinedFolder::CreateUniqueFile or CreateNewFile, open for writing. The object closes it; the file
/// stays. Belongs to one thread.
class NewFile
{
public:
    NewFile(int descriptor, std::string name) : descriptor(descriptor), name(std::move(name)) {}
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    /// Its name in the folder that made it.
    const std::string& Name() const { return name; }

    /// Appends the bytes; throws std::system_error when they cannot all be written.
    void Write(const char* data, std::size_t size);

    /// Closes the file; throws std::system_error when that fails (the written bytes may then be lost).
    void Close();

private:
    int descriptor;
    std::string name;
};

/// A folder held open. Every name given to it is one name inside it (no "/"), and every call acts on what
/// stands at that name itself, never through a link: a folder reached from another one name by name, with
/// OpenFolder, is one that no link led into, not even a link put in place while the walk goes on. Failures
/// throw std::system_error. Belongs to one thread.
class ConfinedFolder
{
public:
    /// Opens the folder at `path`; links on the way to it are followed (the path itself is the caller's choice).
    static std::unique_ptr<ConfinedFolder> Open(const std::string& path);

    ~ConfinedFolder();
    ConfinedFolder(const ConfinedFolder&) = delete;
    ConfinedFolder& operator=(const ConfinedFolder&) = delete;

    EntryKind KindOf(const std::string& name) const;

    FolderIdentity Identity() const;

    /// Opens the subfolder `name`. With `create`, a missing one is made first (mode 0755 less the umask) and
    /// `created` says so. A link there fails with ELOOP, anything else that is no folder with ENOTDIR.
    std::unique_ptr<ConfinedFolder> OpenFolder(const std::string& name, bool create, bool& created) const;

    /// Opens the folder that holds this one now (which may have moved since it was opened).
    std::unique_ptr<ConfinedFolder> OpenParent() const;

    /// Creates a file named `prefix` followed by six random characters, exclusively (mode 0755 when `executable`,
    /// else 0644, less the umask): nothing stood at its name, not even a link.
    std::unique_ptr<NewFile> CreateUniqueFile(const std::string& prefix, bool executable = false) const;

    /// Creates the file `name` where nothing stands, not even a link (modes as CreateUniqueFile); null when something
    /// does.
    std::unique_ptr<NewFile> CreateNewFile(const std::string& name, bool executable) const;

    /// Creates a link to `target` named `prefix` followed by six random characters, where nothing stood, and
    /// returns its name.
    std::string CreateUniqueLink(const std::string& prefix, const std::string& target) const;

    /// Where the path `path` below this folder leads when the system resolves it, links included (the last name
    /// too), without leaving this folder for a moment.
    LinkResolution Resolve(const std::string& path) const;

    /// Gives the file `from` the name `to`; a file or a link at `to` is replaced, not followed.
    void Rename(const std::string& from, const std::string& to) const;

    void RemoveFile(const std::string& name) const;

    /// Removes the subfolder `name` when it is empty; false when it is not.
    bool RemoveFolder(const std::string& name) const;

private:
    explicit ConfinedFolder(int descriptor) : descriptor(descriptor) {}

    int descriptor;
};

/// The longest path the system accepts, in bytes, its terminating NUL not counted.
std::size_t PathLimit();

/// The bytes that an unprivileged writer may still put on the file system of `path`, or of its nearest
/// ancestor that exists when the path does not exist yet. Throws std::system_error when none can be examined.
std::uint64_t AvailableBytesAt(const std::string& path);
} // namespace Brivane::Platform
