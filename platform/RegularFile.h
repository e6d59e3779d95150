#pragma once

#include <cstddef>
#include <string>

namespace Brivane::Platform
{
/// How ReadRegularFile ended.
enum class FileRead
{
    Complete,   // every byte of the file was read
    EndedEarly, // the file ended before the size it had when it was opened
    Failed,     // a read failed part way
    CannotOpen, // nothing at the path, or no right to open it
    NotRegular, // a link, a named pipe, a device, a socket or a folder
    TooLarge,   // larger than the limit
};

/// Reads a whole regular file of at most `maxSize` bytes into `content`. Opening neither follows a link at
/// the path's last name nor blocks, so a named pipe or a device is refused at once, and the file is judged
/// by what was opened, not by a name that may change meanwhile. `content` takes the size the file had when
/// it was opened; bytes that did not arrive (EndedEarly, Failed) stay zero; it is empty for the refusals.
/// `problem` says in words what went wrong. Any thread.
FileRead ReadRegularFile(const std::string& path, std::size_t maxSize, std::string& content, std::string& problem);
} // namespace Brivane::Platform
