#pragma once

#include <functional>
#include <string>

namespace Brivane::Testing
{
/// A named pipe that a test puts where a file is expected. A plain open of it for reading waits for a
/// writer for ever; Release lets such a reader go (it then reads an empty file). Removed at the end.
class NamedPipe
{
public:
    explicit NamedPipe(std::string path);
    ~NamedPipe();
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    const std::string& Path() const { return path; }

    /// Opens the pipe for writing and closes it at once, so that a reader waiting in its open goes on.
    void Release();

private:
    std::string path;
};

/// Runs `read` on another thread: true when it ends within a few seconds; otherwise the pipe is released
/// until it ends, and the result is false (it waited on the pipe).
bool EndsWithoutWaitingOn(NamedPipe& pipe, const std::function<void()>& read);
} // namespace Brivane::Testing
