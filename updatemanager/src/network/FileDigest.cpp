#include "updatemanager/src/network/FileDigest.h"

#include "platform/FileReader.h"
#include "updatemanager/src/network/Md5Digest.h"

#include <filesystem>
#include <system_error>

namespace Brivane::UpdateManager
{
std::int64_t GetFileSize(const std::string& path)
{
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::is_regular_file(status))
        return 0;
    std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

std::string GetFileMd5(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error) || error)
        return {};
    Md5Digest md5;
    if (std::unique_ptr<Platform::FileReader> file = Platform::FileReader::Open(path))
    {
        std::uint64_t offset = 0;
        for (std::int64_t count; (count = md5.UpdateFromFile(*file, offset, Md5Digest::kFileBlockSize)) > 0;)
            offset += static_cast<std::uint64_t>(count);
    }
    return md5.HexDigest();
}
} // namespace Brivane::UpdateManager
