/*
 * Creates a uniquely named file with mkstemp, writes to it through its descriptor, and either
 * renames it into place or removes it in the destructor. Clearing path after a rename is what
 * stops the destructor from unlinking the target. Each failure throws std::system_error carrying
 * errno.
 */
#include "platform/ExclusiveTempFile.h"

#include "platform/WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/uio.h>
#include <system_error>
#include <unistd.h>

namespace Brivane::Platform
{
ExclusiveTempFile::ExclusiveTempFile(const std::string& folder, const std::string& prefix)
{
    std::string pattern = folder + "/" + prefix + "XXXXXX";
    // mkstemp replaces the six X's in place, which is why it gets the data() of a modifiable copy.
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
    if (!WriteAll(descriptor, bytes.data(), bytes.size()))
        throw std::system_error(errno, std::generic_category(), "cannot write " + path);
}

void ExclusiveTempFile::WriteLines(const std::vector<std::string>& lines)
{
    // Static so its address stays valid for every iovec that points at it; writev only reads the
    // pieces, hence the const_casts.
    static char lineFeed = '\n';
    std::vector<iovec> pieces;
    pieces.reserve(2 * lines.size());
    for (const std::string& line : lines)
    {
        pieces.push_back({const_cast<char*>(line.data()), line.size()});
        pieces.push_back({&lineFeed, 1});
    }
    std::size_t next = 0;
    while (next < pieces.size())
    {
        // writev takes at most IOV_MAX pieces a call, so long lists go in batches, e.g. 1500 lines
        // make 3000 pieces, sent as 1024, 1024 and 952 when IOV_MAX is 1024.
        int count = static_cast<int>(std::min<std::size_t>(pieces.size() - next, IOV_MAX));
        ssize_t result = ::writev(descriptor, pieces.data() + next, count);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            throw std::system_error(errno, std::generic_category(), "cannot write " + path);
        // Passes over what was written; a piece written in part keeps its rest for the next call.
        std::size_t written = static_cast<std::size_t>(result);
        // E.g. pieces of 5, 1 and 7 bytes with a result of 8 pass the first two and leave the
        // third advanced by 2, with 5 bytes left.
        while (next < pieces.size() && written >= pieces[next].iov_len)
            written -= pieces[next++].iov_len;
        if (written > 0)
        {
            pieces[next].iov_base = static_cast<char*>(pieces[next].iov_base) + written;
            pieces[next].iov_len -= written;
        }
    }
}

void ExclusiveTempFile::Close()
{
    // descriptor is cleared before closing, so a throw here leaves the destructor nothing to close
    // again.
    int closing = descriptor;
    descriptor = -1;
    if (closing >= 0 && ::close(closing) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot close " + path);
}
} // namespace Brivane::Platform
