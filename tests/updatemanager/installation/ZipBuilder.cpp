/*
 * Assembles ZIP archive bytes in memory, both archives whose records agree and archives whose
 * local headers, descriptors, directory or end records disagree in chosen ways. File, Folder and
 * Link append entries, and each modifier that follows changes the entry added last. Bytes() lays
 * out, for every entry, its local header, data and optional descriptor. The central directory for
 * listed entries comes next, then the optional ZIP64 end record and locator, the end record and
 * any bytes after it. Write stores the result to a file, and CompressibleBytes supplies repeatable
 * data.
 */
#include "tests/updatemanager/installation/ZipBuilder.h"

#include <zlib.h>

#include <fstream>
#include <initializer_list>
#include <stdexcept>

namespace Brivane::Testing
{
namespace
{
// Every header carries this one fixed date and a zero time, so equal builder calls give equal
// bytes.
constexpr std::uint16_t kDosDate = ((2020 - 1980) << 9) | (1 << 5) | 1;
// Written into a 32-bit field, this marks that the real value is in the ZIP64 extra field.
constexpr std::uint32_t kInZip64 = 0xFFFFFFFF;

using Fields = std::initializer_list<std::uint64_t>;

// Little-endian, so 0x1234 appends 0x34 and then 0x12; bits above the low 16 are dropped.
void Put16(std::string& out, std::uint64_t value)
{
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

void Put32(std::string& out, std::uint64_t value)
{
    Put16(out, value & 0xffff);
    Put16(out, (value >> 16) & 0xffff);
}

void Put64(std::string& out, std::uint64_t value)
{
    Put32(out, value & 0xffffffff);
    Put32(out, value >> 32);
}

// Negative window bits give a raw deflate stream without a zlib header, as ZIP method 8 stores it.
std::string RawDeflate(const std::string& content)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound sizes the buffer so one Z_FINISH call must end the stream; anything else
    // throws.
    std::string out(deflateBound(&stream, content.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

// A local header of a stored or deflated file whose fields are given as they are to stand.
std::string LocalHeader(const std::string& name, std::uint16_t flags, std::uint16_t method, std::uint64_t crc,
                        std::uint64_t compressedSize, std::uint64_t uncompressedSize, const std::string& extra)
{
    std::string header;
    Put32(header, 0x04034b50);
    // The version needed is 45 when there is an extra field and 20 otherwise. It is followed by
    // flags, method, a zero time and the date.
    for (std::uint64_t value : Fields{extra.empty() ? 20u : 45u, flags, method, 0u, kDosDate})
        Put16(header, value);
    Put32(header, crc);
    Put32(header, compressedSize);
    Put32(header, uncompressedSize);
    Put16(header, name.size());
    Put16(header, extra.size());
    return header + name + extra;
}

// The block has header id 1 and 8 bytes per value, and the values go in the order the caller
// gives: sizes first, then the offset.
std::string Zip64Extra(const std::vector<std::uint64_t>& values)
{
    std::string extra;
    Put16(extra, 0x0001);
    Put16(extra, 8 * values.size());
    for (std::uint64_t value : values)
        Put64(extra, value);
    return extra;
}
} // namespace

ZipBuilder& ZipBuilder::File(const std::string& name, const std::string& content, std::uint32_t mode)
{
    Entry entry;
    entry.name = name;
    entry.content = content;
    // mode ends up in the upper 16 bits of the directory's external attributes.
    entry.mode = mode;
    entries.push_back(entry);
    return *this;
}

ZipBuilder& ZipBuilder::Folder(const std::string& name)
{
    // The directory type bits in the mode make the entry a folder; its name is expected to end
    // with "/".
    return File(name, "", 040755);
}

ZipBuilder& ZipBuilder::Link(const std::string& name, const std::string& target)
{
    // The link type bits mark a symbolic link, and its target is stored as the entry's content.
    return File(name, target, 0120777);
}

ZipBuilder& ZipBuilder::Deflated()
{
    // This and the modifiers below change entries.back(), so each must follow File, Folder or
    // Link.
    entries.back().deflated = true;
    return *this;
}

ZipBuilder& ZipBuilder::WithDataDescriptor(bool signature)
{
    // A true value also writes the optional descriptor signature in front of the descriptor.
    entries.back().descriptorSignature = signature;
    return *this;
}

ZipBuilder& ZipBuilder::Zip64()
{
    entries.back().zip64 = true;
    return *this;
}

ZipBuilder& ZipBuilder::WithoutLocalZip64()
{
    entries.back().localZip64 = false;
    return *this;
}

ZipBuilder& ZipBuilder::DeclaredSize(std::uint64_t size)
{
    // Only the sizes written into the records change; the stored data stays the real content.
    entries.back().declaredSize = size;
    return *this;
}

ZipBuilder& ZipBuilder::WithTrailingBytes(const std::string& bytes)
{
    // The trailing bytes go right after the entry's data and are counted in its compressed size.
    entries.back().trailing = bytes;
    return *this;
}

ZipBuilder& ZipBuilder::LocalName(const std::string& name)
{
    entries.back().localName = name;
    return *this;
}

ZipBuilder& ZipBuilder::LocalSizeDiffers()
{
    entries.back().localSizeDiffers = true;
    return *this;
}

ZipBuilder& ZipBuilder::DescriptorSizeDiffers()
{
    entries.back().descriptorSizeDiffers = true;
    return *this;
}

ZipBuilder& ZipBuilder::WithBadCrc()
{
    entries.back().badCrc = true;
    return *this;
}

ZipBuilder& ZipBuilder::Unlisted()
{
    entries.back().listed = false;
    return *this;
}

ZipBuilder& ZipBuilder::WithZip64End()
{
    zip64End = true;
    return *this;
}

ZipBuilder& ZipBuilder::WithZip64Locator(std::uint64_t offset)
{
    zip64Locator = offset;
    return *this;
}

ZipBuilder& ZipBuilder::AfterEnd(const std::string& bytes)
{
    afterEnd = bytes;
    return *this;
}

std::string ZipBuilder::LocalRecord(const std::string& name, const std::string& content)
{
    auto crc = crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    // The record is stored, not compressed, and has no directory entry, so tests can splice it
    // inside other data.
    return LocalHeader(name, 0, 0, crc, content.size(), content.size(), "") + content;
}

std::string ZipBuilder::Bytes() const
{
    std::string body;
    std::string directory;
    std::uint64_t listedCount = 0;
    for (const Entry& entry : entries)
    {
        // The CRC is taken over the content alone, while data also includes any trailing bytes.
        std::string data = (entry.deflated ? RawDeflate(entry.content) : entry.content) + entry.trailing;
        std::uint64_t crc =
            crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()), static_cast<uInt>(entry.content.size()));
        if (entry.badCrc)
            crc ^= 0xffffffffu;
        std::uint64_t size = entry.declaredSize.value_or(entry.content.size());
        std::uint64_t compressedSize = data.size();
        std::uint64_t offset = body.size();
        // A size that does not fit 32 bits forces ZIP64, for example DeclaredSize(1 << 60).
        bool zip64 = entry.zip64 || size >= kInZip64;
        std::uint16_t method = entry.deflated ? 8 : 0;
        bool descriptor = entry.descriptorSignature.has_value();

        // With a descriptor the local CRC and sizes are zero, unless LocalSizeDiffers asks for the
        // real CRC with size + 1. Without a descriptor only the size grows by one.
        std::uint64_t localSize = size + (entry.localSizeDiffers ? 1 : 0);
        std::uint64_t localCrc = descriptor && !entry.localSizeDiffers ? 0 : crc;
        std::uint64_t localCompressedSize = descriptor ? 0 : compressedSize;
        if (descriptor && !entry.localSizeDiffers)
            localSize = 0;
        bool localZip64 = zip64 && entry.localZip64;
        std::string localExtra = localZip64 ? Zip64Extra({localSize, localCompressedSize}) : "";
        // Flag bit 8 tells readers that a data descriptor follows the data.
        body += LocalHeader(entry.localName.value_or(entry.name), descriptor ? 8 : 0, method, localCrc,
                            localZip64 ? kInZip64 : localCompressedSize, localZip64 ? kInZip64 : localSize, localExtra);
        body += data;
        if (descriptor)
        {
            if (*entry.descriptorSignature)
                Put32(body, 0x08074b50);
            Put32(body, crc);
            std::uint64_t describedSize = size + (entry.descriptorSizeDiffers ? 1 : 0);
            (zip64 ? Put64 : Put32)(body, compressedSize);
            (zip64 ? Put64 : Put32)(body, describedSize);
        }

        // An unlisted entry still takes up bytes in the body but gets no directory record and is
        // not counted.
        if (!entry.listed)
            continue;
        ++listedCount;
        std::string extra = zip64 ? Zip64Extra({size, compressedSize, offset}) : "";
        Put32(directory, 0x02014b50);
        std::uint64_t version = zip64 ? 45 : 20;
        // The upper byte 3 marks a Unix host, which tells readers to take the mode from the
        // external attributes.
        for (std::uint64_t value : Fields{(3u << 8) | version, version, descriptor ? 8u : 0u, method, 0u, kDosDate})
            Put16(directory, value);
        Put32(directory, crc);
        Put32(directory, zip64 ? kInZip64 : compressedSize);
        Put32(directory, zip64 ? kInZip64 : size);
        for (std::uint64_t value : Fields{entry.name.size(), extra.size(), 0u, 0u, 0u})
            Put16(directory, value);
        Put32(directory, std::uint64_t{entry.mode} << 16);
        Put32(directory, zip64 ? kInZip64 : offset);
        directory += entry.name + extra;
    }
    std::string end;
    if (zip64End)
    {
        Put32(end, 0x06064b50);
        // 44 is the length of the rest of this record after the size field.
        Put64(end, 44);
        Put16(end, 45);
        Put16(end, 45);
        Put32(end, 0);
        Put32(end, 0);
        for (std::uint64_t value : Fields{listedCount, listedCount, directory.size(), body.size()})
            Put64(end, value);
    }
    // A locator is also written when only WithZip64Locator was called, pointing at the given
    // offset instead of the real end record.
    if (zip64End || zip64Locator)
    {
        Put32(end, 0x07064b50);
        Put32(end, 0);
        // Without a given offset, the locator points just past the directory, where the ZIP64 end
        // record starts.
        Put64(end, zip64Locator.value_or(body.size() + directory.size()));
        Put32(end, 1);
    }
    Put32(end, 0x06054b50);
    // 0xFFFF counts and all-ones sizes send a reader to the ZIP64 end record for the real values.
    for (std::uint64_t value : Fields{0u, 0u, zip64End ? 0xFFFFu : listedCount, zip64End ? 0xFFFFu : listedCount})
        Put16(end, value);
    Put32(end, zip64End ? kInZip64 : directory.size());
    Put32(end, zip64End ? kInZip64 : body.size());
    Put16(end, 0);
    // The afterEnd bytes follow the end record untouched.
    return body + directory + end + afterEnd;
}

void ZipBuilder::Write(const std::string& path) const
{
    std::ofstream(path, std::ios::binary) << Bytes();
}

// The seed is fixed, so equal sizes give equal bytes on every call. Values run from 0 to 21: 0 to
// 15 from the state, plus an offset from 0 to 6 that changes every 4096 bytes.
std::string CompressibleBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < size; ++i)
    {
        state = state * 1103515245u + 12345u;
        // Runs of a few values: the deflater finds matches, and the data is still not a single repeat.
        bytes[i] = static_cast<char>((state >> 24) % 16 + (i / 4096) % 7);
    }
    return bytes;
}
} // namespace Brivane::Testing
