#pragma once

#include "platform/FileReader.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Brivane::UpdateManager
{
/// The MD5 of a file that one writer fills from front to back, computed on a thread of its own while the
/// writing goes on, so that it is ready soon after the last byte. The digest is that of the bytes on disk: those
/// that were there before the writer started are read from the file, and so is all that follows them, except
/// the pieces the writer reports as written, which are hashed from a copy while the copy is kept.
///
/// Calling order, from the writer's thread: WrittenUpTo for what the file holds already, Written for each piece
/// written (Restart when the writer starts the file again from byte 0), then Finish once the writer has written
/// all and flushed. Destroying it stops the reading within one block.
class WrittenFileDigest
{
public:
    struct Result
    {
        std::string md5;    // 32 lowercase hexadecimal characters
        std::uint64_t size; // bytes it covers: the file's size when it was read to its end
    };

    /// Hashes the file that `reader` reads (owned).
    explicit WrittenFileDigest(std::unique_ptr<Platform::FileReader> reader);
    ~WrittenFileDigest();
    WrittenFileDigest(const WrittenFileDigest&) = delete;
    WrittenFileDigest& operator=(const WrittenFileDigest&) = delete;

    /// The file's bytes before `offset` are final and may be hashed.
    void WrittenUpTo(std::uint64_t offset);

    /// `bytes` have just reached the file at `offset`. They are copied when a block is free; while the thread
    /// hashes from the copies, this waits for one (for at most the time it takes to hash a block), so that the
    /// writer keeps its pace; while the thread reads the file, the bytes are left for it to read there.
    void Written(std::uint64_t offset, const char* bytes, std::size_t size);

    /// The writer starts the file again from byte 0 (and may cut it): what was hashed is dropped. Call it
    /// before the file changes.
    void Restart();

    /// Hashes the rest of the file to its end and returns the digest; none when the file could not be read.
    std::optional<Result> Finish();

private:
    static constexpr std::size_t kBlockSize = 256 * 1024;
    static constexpr std::size_t kBlockCount = 4;

    struct Piece
    {
        std::uint64_t offset;
        std::size_t size;
        char* bytes; // one of blocks
    };

    void Run();
    void Hash();
    void ReturnQueuedBlocks();

    std::unique_ptr<Platform::FileReader> reader; // read by the thread only
    std::vector<std::unique_ptr<char[]>> blocks;  // left uninitialised: a small file touches little of them

    std::mutex mutex;
    std::condition_variable wake;       // for the thread: more to hash, or an end
    std::condition_variable blockFreed; // for the writer: a block is free, or waiting is over
    // Guarded by mutex.
    std::uint64_t writtenEnd = 0;
    std::deque<Piece> queue; // in file order
    std::vector<char*> spare;
    bool readingFile = false; // the thread reads the file, behind the copies
    unsigned restarts = 0;
    bool finishing = false;
    bool stopping = false;
    bool done = false;
    std::optional<Result> result;

    std::thread thread; // started last, once everything it uses is set
};
} // namespace Brivane::UpdateManager
