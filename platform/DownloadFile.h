#pragma once

#include "platform/FileReader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include <sys/types.h>

namespace Brivane::Platform
{
/// A downloaded file opened for writing at a chosen position, without truncation and without following a
/// link. The file is created with mode 0600 when missing. Its folder must be a real folder owned by the
/// effective user that nobody else can write, so that no other user can swap the file under us.
/// Writes are buffered; Close (or destruction) writes the rest. Belongs to one thread.
class DownloadFile
{
public:
    /// Opens `path`; null with `error` set when the folder or the file is refused or cannot be opened.
    static std::unique_ptr<DownloadFile> Open(const std::string& path, std::string& error);

    ~DownloadFile();
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    /// The stream to write into; its write position is the file offset (tellp works).
    std::ostream& Stream() { return stream; }

    bool Seek(std::uint64_t offset);

    /// Cuts the file to `size` bytes.
    bool Truncate(std::uint64_t size);

    /// Writes what is buffered and closes; false when that fails.
    bool Close();

    /// Called on the writing thread with each piece of bytes that has reached the file and the file offset
    /// where it went, once it is there; the bytes stay valid during the call only.
    using WriteObserver = std::function<void(std::uint64_t offset, const char* bytes, std::size_t size)>;

    /// Sets the observer of the writes from now on.
    void ObserveWrites(WriteObserver observer) { buffer.ObserveWrites(std::move(observer)); }

    /// A reader of the same file that stays usable after Close; null when none can be made.
    std::unique_ptr<FileReader> OpenReader() const { return FileReader::ForDescriptor(descriptor); }

private:
    class Buffer : public std::streambuf
    {
    public:
        explicit Buffer(int descriptor);
        int Flush();
        void ObserveWrites(WriteObserver newObserver) { observer = std::move(newObserver); }

    protected:
        int_type overflow(int_type c) override;
        int sync() override;
        pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override;
        pos_type seekpos(pos_type position, std::ios_base::openmode) override;

    private:
        int descriptor;
        std::unique_ptr<char[]> space; // left uninitialised: a small file touches little of it
        // The file offset where the buffered bytes start, kept here so that asking the position costs no call.
        off_t flushedPosition = 0;
        WriteObserver observer;
    };

    explicit DownloadFile(int descriptor);

    int descriptor;
    Buffer buffer;
    std::ostream stream;
};

/// Whether `folder` is a real folder (not a link) owned by the effective user and not writable by others;
/// `problem` tells why not, naming the folder: what it is instead of a folder (a link, a pipe, ...), the user it
/// belongs to, or its mode.
bool IsPrivateFolder(const std::string& folder, std::string& problem);

/// IsPrivateFolder for a folder that must belong to `owner`.
bool IsFolderOwnedBy(const std::string& folder, uid_t owner, std::string& problem);

/// Creates `folder` with mode 0700 when it does not exist (its parent must exist); false with `problem`
/// set when it cannot be created or, existing, is not private.
bool EnsurePrivateFolder(const std::string& folder, std::string& problem);

/// Opens `path` for reading and writing, creating it with mode 0600 when missing, without following a link; it
/// must be a regular file in a private folder (IsPrivateFolder). The descriptor (close-on-exec; the caller
/// closes it), or -1 with `error` set when the folder or the file is refused or cannot be opened.
int OpenPrivateFile(const std::string& path, std::string& error);
} // namespace Brivane::Platform
