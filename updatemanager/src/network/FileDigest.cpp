#include "updatemanager/src/network/FileDigest.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace Brivane::UpdateManager
{
namespace
{
constexpr std::size_t kBlockSize = 8192;
}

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
    Poco::MD5Engine md5;
    std::ifstream file(path, std::ios::binary);
    std::array<char, kBlockSize> block;
    while (file)
    {
        file.read(block.data(), block.size());
        if (file.gcount() > 0)
            md5.update(block.data(), static_cast<unsigned>(file.gcount()));
    }
    return Poco::DigestEngine::digestToHex(md5.digest());
}
} // namespace Brivane::UpdateManager
