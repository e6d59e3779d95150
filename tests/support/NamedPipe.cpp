#include "tests/support/NamedPipe.h"

#include <chrono>
#include <fcntl.h>
#include <future>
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
    std::future<void> done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
    {
        done.get();
        return true;
    }
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        pipe.Release();
    done.get();
    return false;
}
} // namespace Brivane::Testing
