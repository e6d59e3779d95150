#include "updatemanager/src/network/WrittenFileDigest.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "updatemanager/src/network/Md5Digest.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "download";
} // namespace

WrittenFileDigest::WrittenFileDigest(std::unique_ptr<Platform::FileReader> reader) : reader(std::move(reader))
{
    if (!this->reader)
    {
        done = true;
        return;
    }
    for (std::size_t index = 0; index < kBlockCount; ++index)
    {
        blocks.emplace_back(new char[kBlockSize]);
        spare.push_back(blocks.back().get());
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
    blockFreed.notify_all();
    if (thread.joinable())
        thread.join();
}

void WrittenFileDigest::WrittenUpTo(std::uint64_t offset)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        writtenEnd = std::max(writtenEnd, offset);
    }
    wake.notify_one();
}

void WrittenFileDigest::Written(std::uint64_t offset, const char* bytes, std::size_t size)
{
    char* block = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (size <= kBlockSize)
        {
            blockFreed.wait(lock, [this] { return !spare.empty() || readingFile || done || stopping; });
            if (!spare.empty() && !done)
            {
                block = spare.back();
                spare.pop_back();
            }
        }
        if (!block)
            writtenEnd = std::max(writtenEnd, offset + size);
    }
    if (!block)
    {
        wake.notify_one();
        return;
    }
    std::memcpy(block, bytes, size);
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(Piece{offset, size, block});
        writtenEnd = std::max(writtenEnd, offset + size);
    }
    wake.notify_one();
}

void WrittenFileDigest::Restart()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++restarts;
        writtenEnd = 0;
        ReturnQueuedBlocks();
    }
    wake.notify_one();
    blockFreed.notify_one();
}

void WrittenFileDigest::ReturnQueuedBlocks()
{
    for (const Piece& piece : queue)
        spare.push_back(piece.bytes);
    queue.clear();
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
    try
    {
        Hash();
    }
    catch (...)
    {
        // No digest then: the caller gets none, as for a file that could not be read.
        Log(kCategory, LogLevel::Error, "The digest of the written file failed: ", CurrentExceptionText());
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_all();
        blockFreed.notify_all();
    }
}

void WrittenFileDigest::Hash()
{
    Md5Digest md5;
    std::uint64_t hashed = 0;
    unsigned restartsSeen = 0;
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping)
    {
        if (restarts != restartsSeen)
        {
            // A block taken before the restart may have been fed: it is dropped with the rest.
            restartsSeen = restarts;
            md5.Reset();
            hashed = 0;
        }
        // Copies of what was read from the file meanwhile are of no more use.
        while (!queue.empty() && queue.front().offset + queue.front().size <= hashed)
        {
            spare.push_back(queue.front().bytes);
            queue.pop_front();
            blockFreed.notify_one();
        }
        if (!queue.empty() && queue.front().offset <= hashed)
        {
            Piece piece = queue.front();
            queue.pop_front();
            lock.unlock();
            std::size_t skipped = hashed - piece.offset;
            md5.Update(piece.bytes + skipped, piece.size - skipped);
            lock.lock();
            hashed += piece.size - skipped;
            spare.push_back(piece.bytes);
            blockFreed.notify_one();
            continue;
        }
        // The file is read up to the next copy, or up to what was written; once the writer is done, to its end.
        bool toTheEnd = finishing && queue.empty();
        std::uint64_t limit = !queue.empty() ? queue.front().offset
                              : toTheEnd     ? std::numeric_limits<std::uint64_t>::max()
                                             : writtenEnd;
        if (hashed >= limit)
        {
            wake.wait(lock);
            continue;
        }
        readingFile = true;
        blockFreed.notify_one();
        lock.unlock();
        std::int64_t count = md5.UpdateFromFile(
            *reader, hashed, static_cast<std::size_t>(std::min<std::uint64_t>(limit - hashed, kBlockSize)));
        lock.lock();
        readingFile = false;
        // After a restart the read says nothing of the file as it is now, which may be cut already.
        if (restarts != restartsSeen)
            continue;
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
        blockFreed.notify_all();
        return;
    }
}
} // namespace Brivane::UpdateManager
