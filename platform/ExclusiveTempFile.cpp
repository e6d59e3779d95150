#include "platform/ExclusiveTempFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <unistd.h>

namespace Brivane::Platform
{
ExclusiveTempFile::ExclusiveTempFile(const std::string& folder, const std::string& prefix)
{
    std::string pattern = folder + "/" + prefix + "XXXXXX";
    descriptor = mkstemp(pattern.data());
    if (descriptor < 0)
        throw std::system_error(errno, std::generic_category(), "cannot create a file in " + folder);
    path = pattern;
}

ExclusiveTempFile::~ExclusiveTempFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
    if (!path.empty())
        ::unlink(path.c_str());
}

void ExclusiveTempFile::RenameTo(const std::string& target)
{
    if (std::rename(path.c_str(), target.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot rename " + path + " to " + target);
    path.clear();
}

void ExclusiveTempFile::Write(const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size())
    {
        ssize_t result = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            throw std::system_error(errno, std::generic_category(), "cannot write " + path);
        written += static_cast<std::size_t>(result);
    }
}

void ExclusiveTempFile::Close()
{
    int closing = descriptor;
    descriptor = -1;
    if (closing >= 0 && ::close(closing) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot close " + path);
}
} // namespace Brivane::Platform
