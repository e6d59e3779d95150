#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Brivane::UpdateManager
{
/// The size of the regular file at `path` (links followed); nothing when there is none. `problem` is then empty
/// when nothing is at the path, and otherwise says why there is no size: another kind of object, or a file-system
/// error. Every caller applies its own policy to what it cannot tell. Any thread.
std::optional<std::uint64_t> RegularFileSize(const std::string& path, std::string& problem);

/// Size of a regular file; 0 when the path does not exist, is not a regular file, or cannot be examined.
std::int64_t GetFileSize(const std::string& path);

/// Lowercase hexadecimal MD5 of a file's content; empty when the path does not exist or cannot be
/// examined. A file that exists but cannot be read, or is no regular file (a named pipe is never waited
/// on), gives the digest of no data; a read that fails part way, the digest of what came before. Any thread.
std::string GetFileMd5(const std::string& path);
} // namespace Brivane::UpdateManager
