#include "updatemanager/src/network/WrittenFileDigest.h"

#include "updatemanager/src/network/Md5Digest.h"

#include <algorithm>
#include <system_error>

namespace Brivane::UpdateManager
{
WrittenFileDigest::WrittenFileDigest(std::unique_ptr<Platform::FileReader> reader) : reader(std::move(reader))
{
    if (!this->reader)
    {
        done = true;
        return;
    }
    try
    {
        thread = std::thread([this] { Run(); });
    }
    catch (const std::system_error&)
    {
        // No thread, no digest: the caller reads the file once it is complete.
        done = true;
    }
}

WrittenFileDigest::~WrittenFileDigest()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void WrittenFileDigest::WrittenUpTo(std::uint64_t offset)
{
    if (offset <= writtenEnd)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        writtenEnd = offset;
    }
    wake.notify_one();
}

void WrittenFileDigest::Restart()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++restarts;
        writtenEnd = 0;
    }
    wake.notify_one();
}

std::optional<WrittenFileDigest::Result> WrittenFileDigest::Finish()
{
    std::unique_lock<std::mutex> lock(mutex);
    finishing = true;
    wake.notify_all();
    wake.wait(lock, [this] { return done; });
    return result;
}

void WrittenFileDigest::Run()
{
    Md5Digest md5;
    std::uint64_t hashed = 0;
    unsigned restartsSeen = 0;
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping)
    {
        if (restarts != restartsSeen)
        {
            // A block read before the restart may have been fed: it is dropped with the rest.
            restartsSeen = restarts;
            md5.Reset();
            hashed = 0;
        }
        bool toTheEnd = finishing;
        if (!toTheEnd && hashed >= writtenEnd)
        {
            wake.wait(lock);
            continue;
        }
        std::uint64_t wanted = toTheEnd ? Md5Digest::kFileBlockSize : writtenEnd - hashed;
        lock.unlock();
        std::int64_t count = md5.UpdateFromFile(
            *reader, hashed, static_cast<std::size_t>(std::min<std::uint64_t>(wanted, Md5Digest::kFileBlockSize)));
        lock.lock();
        if (count > 0)
        {
            hashed += static_cast<std::uint64_t>(count);
            continue;
        }
        // The end of the file once the writer is done gives the digest; a failed read, or an end before what
        // was written, gives none.
        if (count == 0 && toTheEnd)
        {
            std::string hex = md5.HexDigest();
            if (!hex.empty())
                result = Result{hex, hashed};
        }
        done = true;
        wake.notify_all();
        return;
    }
}
} // namespace Brivane::UpdateManager
