#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Brivane::Platform
{
/// A regular file open for reading at chosen offsets. The reads are positional, so a writer may go on
/// writing the same file meanwhile, through a descriptor of its own. Reading is announced to the system as
/// sequential, which lets it read further ahead. Belongs to one thread.
class FileReader
{
public:
    /// Opens `path` (a link is followed) when it is a regular file; null when it cannot be opened or is a
    /// named pipe, a device, a socket or a folder. Opening never blocks.
    static std::unique_ptr<FileReader> Open(const std::string& path);

    /// Reads the file open as `descriptor` through a descriptor of its own; null when none can be made.
    static std::unique_ptr<FileReader> ForDescriptor(int descriptor);

    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    /// The file's size now; -1 when it cannot be examined.
    std::int64_t Size() const;

    /// Reads up to `size` bytes at `offset` into `data`: the number read, 0 at the end of the file, -1 when
    /// reading fails.
    std::int64_t ReadAt(std::uint64_t offset, char* data, std::size_t size);

private:
    explicit FileReader(int descriptor);

    int descriptor;
};
} // namespace Brivane::Platform
