#pragma once

#include "platform/FileReader.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Brivane::UpdateManager
{
/// The MD5 of a file that one writer fills from front to back, computed on a thread of its own while the
/// writing goes on, so that it is ready soon after the last byte. It reads the file itself, from byte 0: the
/// digest is that of the bytes on disk, those that were there before the writer started included.
///
/// Calling order, from the writer's thread: WrittenUpTo as the writing advances (Restart when the writer
/// starts the file again from byte 0), then Finish once the writer has written all and flushed. Destroying
/// it stops the reading within one block.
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

    /// The file's bytes before `offset` are final and may be hashed. Cheap when `offset` has not moved.
    void WrittenUpTo(std::uint64_t offset);

    /// The writer starts the file again from byte 0 (and may cut it): what was hashed is dropped.
    void Restart();

    /// Hashes the rest of the file to its end and returns the digest; none when the file could not be read.
    std::optional<Result> Finish();

private:
    void Run();

    std::unique_ptr<Platform::FileReader> reader; // read by the thread only

    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex; the writer's thread also reads writtenEnd without it, since only that thread changes it.
    std::uint64_t writtenEnd = 0;
    unsigned restarts = 0;
    bool finishing = false;
    bool stopping = false;
    bool done = false;
    std::optional<Result> result;

    std::thread thread; // started last, once everything it uses is set
};
} // namespace Brivane::UpdateManager
