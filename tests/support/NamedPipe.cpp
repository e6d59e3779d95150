#include "tests/support/NamedPipe.h"

#include "tests/support/EndsPromptly.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Brivane::Testing
{
NamedPipe::NamedPipe(std::string path) : path(std::move(path))
{
    if (::mkfifo(this->path.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make the named pipe " + this->path);
}

NamedPipe::~NamedPipe()
{
    ::unlink(path.c_str());
}

void NamedPipe::Release()
{
    // Without a reader waiting, a non-blocking open for writing fails; nothing is then held up.
    int descriptor = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0)
        ::close(descriptor);
}

bool EndsWithoutWaitingOn(NamedPipe& pipe, const std::function<void()>& read)
{
    return EndsPromptly(read, [&pipe] { pipe.Release(); });
}
} // namespace Brivane::Testing
