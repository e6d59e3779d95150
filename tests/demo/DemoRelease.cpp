/*
 * Builds the demo release that tests and the demo server install. WriteArchive zips a folder entry
 * and three files whose text comes from FileContent, so a test can compare each extracted file
 * with FileContent for the same full name. ResourcesEntry formats a one-line JSON entry that
 * announces a file's real size and, unless overridden, its MD5.
 */
#include "tests/demo/DemoRelease.h"

#include "tests/server/ServerSetup.h"
#include "tests/updatemanager/installation/ZipBuilder.h"
#include "updatemanager/src/network/FileDigest.h"

namespace Brivane::Testing::DemoRelease
{
namespace
{
// Archive entry names carry this "Brivane Demo/" prefix; FileContent matches whole names, so a
// bare "README.txt" gets empty content.
const std::string kFolder = FolderName + "/";
} // namespace

std::string FileContent(const std::string& name, std::size_t dataSize)
{
    if (name == kFolder + "README.txt")
        return "Brivane Demo " + Version + ", installed by the auto-updater.\n";
    if (name == kFolder + "VERSION")
        return Version + "\n";
    if (name == kFolder + "data.bin")
        return PatternBytes(dataSize);
    return {};
}

void WriteArchive(const std::string& path, std::size_t dataSize)
{
    ZipBuilder archive;
    archive.Folder(kFolder);
    // The same full name feeds both File and FileContent, so names and contents cannot drift
    // apart; the folder entry is added before its files.
    for (const char* name : {"README.txt", "VERSION", "data.bin"})
        archive.File(kFolder + name, FileContent(kFolder + name, dataSize));
    archive.Write(path);
}

std::string ResourcesEntry(const std::string& sku, const std::string& version, const std::string& permalink,
                           const std::string& path, const std::string& checksum)
{
    // An empty checksum means the real MD5 of `path`. A non-empty one is announced instead, while
    // the size is still read from the file.
    const std::string md5 = checksum.empty() ? UpdateManager::GetFileMd5(path) : checksum;
    return R"({"product_sku": ")" + sku + R"(", "name": "Brivane Demo", "version": ")" + version +
           R"(", "permalink": ")" + permalink + R"(", "size": ")" + std::to_string(UpdateManager::GetFileSize(path)) +
           R"(", "checksum": ")" + md5 + R"(", "resources_site_link": "https://brivane.invalid/demo"})";
}
} // namespace Brivane::Testing::DemoRelease
