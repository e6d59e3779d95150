// One MD5 of a file in a process of its own, read as GetFileMd5 reads it but in blocks of the size given, so
// that block sizes can be compared as the updater meets them: in a fresh process, the block newly allocated.
//
//   md5_once FILE BLOCK_BYTES
//
// Prints the digest. Exit status 0 when the file was read, 1 when not, 2 for a usage error.

#include "platform/FileReader.h"
#include "updatemanager/src/network/Md5Digest.h"

#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: md5_once FILE BLOCK_BYTES\n");
        return 2;
    }
    const std::size_t block = std::stoul(argv[2]);
    std::unique_ptr<Brivane::Platform::FileReader> file = Brivane::Platform::FileReader::Open(argv[1]);
    if (!file)
        return 1;
    Brivane::UpdateManager::Md5Digest md5(block);
    std::uint64_t offset = 0;
    for (std::int64_t count; (count = md5.UpdateFromFile(*file, offset, block)) > 0;)
        offset += static_cast<std::uint64_t>(count);
    std::printf("%s\n", md5.HexDigest().c_str());
    return 0;
}
