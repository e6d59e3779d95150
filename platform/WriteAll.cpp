/*
 * Loops on write until every byte has gone, retrying after signals and short writes.
 */
#include "platform/WriteAll.h"

#include <cerrno>
#include <unistd.h>

namespace Brivane::Platform
{
bool WriteAll(int descriptor, const char* data, std::size_t size)
{
    std::size_t written = 0;
    while (written < size)
    {
        ssize_t result = ::write(descriptor, data + written, size - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
        {
            // A zero count sets EIO, so errno is set whenever false is returned.
            if (result == 0)
                errno = EIO;
            return false;
        }
        written += static_cast<std::size_t>(result);
    }
    return true;
}
} // namespace Brivane::Platform
