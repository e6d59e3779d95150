#pragma once

#include <cstddef>
#include <string>

namespace Brivane::Testing
{
/// The demo product that the updater updates in ./scripts/run.sh and in the end-to-end tests.
namespace DemoRelease
{
inline const std::string Sku = "brivane-demo";
inline const std::string Version = "1.0.0";
inline const std::string ArchiveName = "BrivaneDemo-1.0.0.zip";
/// The folder that the archive holds; the install extracts it beside the downloaded archive.
inline const std::string FolderName = "Brivane Demo";

/// The archive: FolderName with "README.txt", "VERSION" and "data.bin" of `dataSize` pattern bytes.
void WriteArchive(const std::string& path, std::size_t dataSize);

/// The text of each file that the archive holds, by its name inside the archive.
std::string FileContent(const std::string& name, std::size_t dataSize);

/// A resources-server entry for `sku` at `version` whose download is `permalink`, announcing the size and MD5 of
/// the file at `path` (`checksum` replaces the MD5 when it is not empty).
std::string ResourcesEntry(const std::string& sku, const std::string& version, const std::string& permalink,
                           const std::string& path, const std::string& checksum = "");
} // namespace DemoRelease
} // namespace Brivane::Testing
