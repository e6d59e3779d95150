#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Brivane::Platform
{
class FileReader;
}

namespace Brivane::UpdateManager
{
/// Why an archive is refused: the entry concerned (empty when it is the archive as a whole) and, as what(),
/// the reason in words. Text taken from the archive in the reason has its control characters escaped.
class ZipRefusal : public std::runtime_error
{
public:
    ZipRefusal(std::string entry, const std::string& reason) : std::runtime_error(reason), entry(std::move(entry)) {}

    const std::string& Entry() const { return entry; }

private:
    std::string entry;
};

/// One entry of an archive's directory, as the directory and the entry's own local header agree on it.
struct ZipEntry
{
    static constexpr std::uint16_t kStored = 0;
    static constexpr std::uint16_t kDeflated = 8;

    std::string name;
    std::uint16_t method = kStored;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint32_t mode = 0; // the Unix file mode, 0 when the archive gives none
    std::uint64_t localHeaderOffset = 0;
    std::uint64_t dataOffset = 0; // where its compressed data begins

    bool IsFolder() const;
    bool IsLink() const;
    /// A file whose mode has an execute bit. An entry that is neither a folder nor a link, a named pipe that a
    /// streaming writer recorded included, is a file.
    bool IsExecutable() const;
};

/// The entries of a ZIP archive's central directory, in the directory's order.
///
/// The directory is found through the end record that closes the archive (the last one near its end whose
/// directory fits; bytes after its comment are not part of the archive), and it is the only index: no entry
/// is ever found by searching for a header signature. Without ZIP64 end records the end record's counts and
/// sizes are what they say, their largest values included. Every listed entry is checked against its own local
/// header, at the offset the directory gives: the same name, compression method, CRC and sizes (those of its
/// data descriptor when the sizes follow the data). The entries' local records (header, data, descriptor)
/// must follow one another from the archive's first byte up to the directory, so that each byte before the
/// directory belongs to exactly one listed entry. Stored and deflated entries without encryption only;
/// ZIP64 sizes and offsets are read.
class ZipDirectory
{
public:
    /// Reads and checks the archive's directory; throws ZipRefusal when the archive is refused, and
    /// std::system_error when it cannot be read.
    explicit ZipDirectory(Platform::FileReader& archive);

    const std::vector<ZipEntry>& Entries() const { return entries; }

private:
    std::vector<ZipEntry> entries;
};
} // namespace Brivane::UpdateManager
