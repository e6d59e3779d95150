#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <openssl/evp.h>

namespace Brivane::Platform
{
class FileReader;
}

namespace Brivane::UpdateManager
{
/// An MD5 computation fed piece by piece, with the cryptographic library's own routine. Belongs to one
/// thread.
class Md5Digest
{
public:
    /// Blocks read from a file at a time: large enough that a read costs little beside the digest, and below the
    /// size from which the allocator maps a block of its own (128 KiB), into which reads measured 1.2 times slower
    /// (bench/run-md5-block-benchmark.sh).
    static constexpr std::size_t kFileBlockSize = 64 * 1024;

    /// `fileBlockSize`: the most UpdateFromFile reads at a time (other sizes are for measuring them).
    explicit Md5Digest(std::size_t fileBlockSize = kFileBlockSize);
    ~Md5Digest();
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;

    void Update(const char* data, std::size_t size);

    /// Reads up to `size` bytes of `file` at `offset` and feeds them: the number fed, 0 at the end of the
    /// file, -1 when reading failed.
    std::int64_t UpdateFromFile(Platform::FileReader& file, std::uint64_t offset, std::size_t size);

    /// Starts again with no data.
    void Reset();

    /// The digest of what was fed since construction or the last Reset, as 32 lowercase hexadecimal
    /// characters; empty when the library cannot compute MD5. Ends the computation: Reset before feeding more.
    std::string HexDigest();

private:
    EVP_MD_CTX* context;
    bool usable;
    const std::size_t fileBlockSize;
    std::unique_ptr<char[]> block; // for UpdateFromFile, allocated on first use and left uninitialised
};
} // namespace Brivane::UpdateManager
