/*
 * Computes MD5 through OpenSSL's EVP interface, fed from memory or from a file in bounded blocks.
 * Any failed library call clears `usable`; after that, Update ignores input and HexDigest returns
 * empty. Reset is required before feeding again after HexDigest.
 */
#include "updatemanager/src/network/Md5Digest.h"

#include "platform/FileReader.h"

#include <Poco/DigestEngine.h>

#include <algorithm>

namespace Brivane::UpdateManager
{
Md5Digest::Md5Digest(std::size_t fileBlockSize)
    : context(EVP_MD_CTX_new()), usable(false), fileBlockSize(std::max<std::size_t>(fileBlockSize, 1))
{
    Reset();
}

Md5Digest::~Md5Digest()
{
    EVP_MD_CTX_free(context);
}

void Md5Digest::Reset()
{
    usable = context && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
}

void Md5Digest::Update(const char* data, std::size_t size)
{
    if (usable && size > 0)
        usable = EVP_DigestUpdate(context, data, size) == 1;
}

std::int64_t Md5Digest::UpdateFromFile(Platform::FileReader& file, std::uint64_t offset, std::size_t size)
{
    if (!block)
        block.reset(new char[fileBlockSize]);
    // With the default block, asking for 200000 bytes reads at most 65536.
    std::int64_t count = file.ReadAt(offset, block.get(), std::min(size, fileBlockSize));
    if (count > 0)
        Update(block.get(), static_cast<std::size_t>(count));
    return count;
}

std::string Md5Digest::HexDigest()
{
    Poco::DigestEngine::Digest digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (!usable || EVP_DigestFinal_ex(context, digest.data(), &length) != 1)
        return {};
    usable = false;
    // Trims the maximum-size buffer to MD5's 16 bytes.
    digest.resize(length);
    return Poco::DigestEngine::digestToHex(digest);
}
} // namespace Brivane::UpdateManager
