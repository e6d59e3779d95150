/*
 * RegularFileSize classifies a path with the non-throwing filesystem calls, and GetFileSize turns
 * every missing answer into 0. GetFileMd5 checks that the path exists, then feeds the file to
 * Md5Digest block by block from offset 0 until a read returns nothing or fails.
 */
#include "updatemanager/src/network/FileDigest.h"

#include "platform/FileReader.h"
#include "updatemanager/src/network/Md5Digest.h"

#include <filesystem>
#include <system_error>

namespace Brivane::UpdateManager
{
std::optional<std::uint64_t> RegularFileSize(const std::string& path, std::string& problem)
{
    problem.clear();
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(path, error);
    // Tested before error, so a missing path leaves problem empty whatever error code comes with
    // it.
    if (status.type() == std::filesystem::file_type::not_found)
        return std::nullopt;
    if (error)
    {
        problem = error.message();
        return std::nullopt;
    }
    if (!std::filesystem::is_regular_file(status))
    {
        problem = path + " is not a regular file";
        return std::nullopt;
    }
    std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
    {
        problem = error.message();
        return std::nullopt;
    }
    return size;
}

std::int64_t GetFileSize(const std::string& path)
{
    std::string problem;
    // A file's size fits: file offsets are signed 64-bit numbers.
    return static_cast<std::int64_t>(RegularFileSize(path, problem).value_or(0));
}

std::string GetFileMd5(const std::string& path)
{
    std::error_code error;
    // Existence is checked first, so a missing path gives an empty string rather than the digest
    // of no data.
    if (!std::filesystem::exists(path, error) || error)
        return {};
    Md5Digest md5;
    // A file that cannot be opened skips the loop, leaving the digest of no data.
    if (std::unique_ptr<Platform::FileReader> file = Platform::FileReader::Open(path))
    {
        std::uint64_t offset = 0;
        // Each read starts where the last ended; a count of 0 or below stops the loop.
        for (std::int64_t count; (count = md5.UpdateFromFile(*file, offset, Md5Digest::kFileBlockSize)) > 0;)
            offset += static_cast<std::uint64_t>(count);
    }
    return md5.HexDigest();
}
} // namespace Brivane::UpdateManager
