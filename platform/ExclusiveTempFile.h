#pragma once

#include <string>
#include <vector>

namespace Brivane::Platform
{
/// A file with a fresh unique name in a folder, created exclusively with mode 0600 (nobody else can have
/// opened it, nor placed a link there) and removed when the object ends. Belongs to one thread.
class ExclusiveTempFile
{
public:
    /// Creates "<folder>/<prefix>XXXXXX"; throws std::system_error when the folder does not take it.
    ExclusiveTempFile(const std::string& folder, const std::string& prefix);
    ~ExclusiveTempFile();
    ExclusiveTempFile(const ExclusiveTempFile&) = delete;
    ExclusiveTempFile& operator=(const ExclusiveTempFile&) = delete;

    const std::string& Path() const { return path; }

    /// Appends the bytes; throws std::system_error when they cannot all be written.
    void Write(const std::string& bytes);

    /// Appends each text followed by a line feed, in as few system calls as it can and without copying them;
    /// throws std::system_error when they cannot all be written.
    void WriteLines(const std::vector<std::string>& lines);

    /// Closes the file, keeping it on disk until the object ends; throws std::system_error on failure.
    void Close();

    /// Moves the closed file to `target` (replacing what is there); it is then no longer removed.
    /// Throws std::system_error on failure.
    void RenameTo(const std::string& target);

private:
    std::string path;
    int descriptor = -1;
};
} // namespace Brivane::Platform
