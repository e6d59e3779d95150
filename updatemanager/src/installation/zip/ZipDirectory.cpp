/*
 * Reads the list of entries of a ZIP archive and refuses, as ZipRefusal, any archive whose
 * structure it does not fully account for. The constructor runs three stages in order.
 * ReadEndRecords finds where the directory lies. ReadDirectoryEntries parses its headers, taking
 * ZIP64 values where a field says so. CheckLocalRecords checks each entry's local header, data and
 * data descriptor against the directory, and checks that these records cover every byte before the
 * directory with no gap or overlap. Every field is read through Record, which checks its bounds
 * and turns a field beyond its record into std::out_of_range. The constructor converts that into a
 * refusal. ZipEntry decides folder, link and execute bits from the Unix mode in the upper half of
 * the external attributes.
 */
#include "updatemanager/src/installation/zip/ZipDirectory.h"

#include "basictools/StringTools.h"
#include "platform/FileReader.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>

namespace Brivane::UpdateManager
{
namespace
{
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kDirectoryHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;

// Where the fields of each record lie, from the record's first byte; kSize is the size of its fixed part.
namespace LocalHeader
{
constexpr std::size_t kSignature = 0, kFlags = 6, kMethod = 8, kCrc = 14, kCompressedSize = 18, kUncompressedSize = 22,
                      kNameSize = 26, kExtraSize = 28, kSize = 30;
}
namespace DirectoryHeader
{
constexpr std::size_t kSignature = 0, kFlags = 8, kMethod = 10, kCrc = 16, kCompressedSize = 20, kUncompressedSize = 24,
                      kNameSize = 28, kExtraSize = 30, kCommentSize = 32, kFirstDisk = 34, kExternalAttributes = 38,
                      kLocalHeaderOffset = 42, kSize = 46;
}
namespace EndRecord
{
constexpr std::size_t kSignature = 0, kDisk = 4, kDirectoryDisk = 6, kEntriesHere = 8, kEntries = 10,
                      kDirectorySize = 12, kDirectoryOffset = 16, kCommentSize = 20, kSize = 22;
}
namespace Zip64Locator
{
constexpr std::size_t kSignature = 0, kEndOffset = 8, kSize = 20;
}
namespace Zip64EndRecord
{
constexpr std::size_t kSignature = 0, kDisk = 16, kDirectoryDisk = 20, kEntriesHere = 24, kEntries = 32,
                      kDirectorySize = 40, kDirectoryOffset = 48, kSize = 56;
}
namespace ExtraField
{
constexpr std::size_t kId = 0, kDataSize = 2, kSize = 4;
}
namespace DataDescriptor
{
constexpr std::size_t kSignatureSize = 4, kCrcSize = 4;
}

// With at most 65,535 comment bytes, the end record lies within the last 22 + 65,535 bytes of the
// archive.
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// Traditional encryption, strong encryption and an encrypted directory.
constexpr std::uint16_t kEncryptionFlags = 0x0001 | 0x0040 | 0x2000;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
// A size or offset field of an entry that holds this value is given in the ZIP64 extra field instead.
constexpr std::uint32_t kInZip64 = 0xFFFFFFFF;
// A first disk of this value is given in the ZIP64 extra field.
constexpr std::uint16_t kDiskInZip64 = 0xFFFF;

// The POSIX file-type mask, the folder and link types, and the three execute bits of a mode,
// written in octal.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kFolderType = 0040000;
constexpr std::uint32_t kLinkType = 0120000;
constexpr std::uint32_t kExecuteBits = 0111;

// Little-endian fields of a record read into memory; every access is inside the record.
class Record
{
public:
    explicit Record(std::string bytes) : bytes(std::move(bytes)) {}

    std::size_t Size() const { return bytes.size(); }

    std::uint64_t Value(std::size_t at, std::size_t width) const
    {
        // Written as two comparisons so that `at + width` is never formed and cannot overflow.
        if (at > bytes.size() || width > bytes.size() - at)
            throw std::out_of_range("a field beyond its record");
        std::uint64_t value = 0;
        // Little-endian: bytes are taken from the highest one down. For example, bytes 50 4B 03 04
        // give 0x04034B50.
        for (std::size_t i = width; i > 0; --i)
            value = value << 8 | static_cast<unsigned char>(bytes[at + i - 1]);
        return value;
    }

    std::uint16_t U16(std::size_t at) const { return static_cast<std::uint16_t>(Value(at, 2)); }
    std::uint32_t U32(std::size_t at) const { return static_cast<std::uint32_t>(Value(at, 4)); }
    std::uint64_t U64(std::size_t at) const { return Value(at, 8); }

    std::string Text(std::size_t at, std::size_t size) const
    {
        if (at > bytes.size() || size > bytes.size() - at)
            throw std::out_of_range("a text beyond its record");
        return bytes.substr(at, size);
    }

private:
    std::string bytes;
};

// Reads `size` bytes at `offset`; fewer only at the end of the archive.
std::string ReadAt(Platform::FileReader& archive, std::uint64_t offset, std::size_t size)
{
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size)
    {
        // A read may return fewer bytes than asked, so the loop continues. A count of 0 marks the
        // end of the archive, and a negative count throws with errno.
        std::int64_t count = archive.ReadAt(offset + done, bytes.data() + done, size - done);
        if (count < 0)
            throw std::system_error(errno, std::generic_category(), "cannot read the archive");
        if (count == 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    // The string shrinks to what was read, so callers see a short read as a short result.
    bytes.resize(done);
    return bytes;
}

Record ReadRecord(Platform::FileReader& archive, std::uint64_t offset, std::size_t size, const std::string& entry,
                  const std::string& what)
{
    std::string bytes = ReadAt(archive, offset, size);
    if (bytes.size() != size)
        throw ZipRefusal(entry, what + " is cut off by the end of the archive");
    return Record(std::move(bytes));
}

// The sizes and the offset that the ZIP64 extra field gives for the fields that hold kInZip64, in its order.
class Zip64Fields
{
public:
    Zip64Fields(const std::string& extra, const std::string& entry) : extra(extra), entry(entry) {}

    // Only fields holding 0xFFFFFFFF are replaced, each by the next 8 bytes of the ZIP64 field, in
    // the order of the calls. For example, if only the compressed size holds 0xFFFFFFFF, it takes
    // bytes 0 to 7. Callers therefore resolve in the order uncompressed size, compressed size,
    // offset.
    void Resolve(std::uint64_t& value)
    {
        if (value != kInZip64)
            return;
        // The extra field is searched only on the first field that needs it.
        if (data.empty() && !Find())
            throw ZipRefusal(entry, "its ZIP64 extra field is missing");
        if (used + 8 > data.size())
            throw ZipRefusal(entry, "its ZIP64 extra field is too short");
        value = Record(data).U64(used);
        used += 8;
    }

private:
    bool Find()
    {
        Record fields(extra);
        std::size_t at = 0;
        // Each field is a 2-byte id, a 2-byte size and its data. Fewer than 4 trailing bytes end
        // the search without a refusal.
        while (at + ExtraField::kSize <= fields.Size())
        {
            std::uint16_t id = fields.U16(at + ExtraField::kId);
            std::size_t size = fields.U16(at + ExtraField::kDataSize);
            if (at + ExtraField::kSize + size > fields.Size())
                throw ZipRefusal(entry, "its extra field is damaged");
            if (id == kZip64ExtraId)
            {
                data = fields.Text(at + ExtraField::kSize, size);
                return true;
            }
            at += ExtraField::kSize + size;
        }
        return false;
    }

    // References: the caller's strings must outlive every Resolve call. Both uses keep them alive
    // for that long.
    const std::string& extra;
    const std::string& entry;
    std::string data;
    std::size_t used = 0;
};

// Where the directory lies and how many entries it lists, from the end records.
struct DirectoryPlace
{
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
    std::uint64_t end = 0; // where the end records begin
};

// The place of the directory that the end record at `endOffset` gives, with the ZIP64 end record that a locator
// before it points to; throws ZipRefusal when the two do not fit the archive.
DirectoryPlace PlaceFromEndRecords(Platform::FileReader& archive, const Record& end, std::uint64_t endOffset)
{
    std::uint64_t disk = end.U16(EndRecord::kDisk);
    std::uint64_t directoryDisk = end.U16(EndRecord::kDirectoryDisk);
    std::uint64_t entriesHere = end.U16(EndRecord::kEntriesHere);
    // The classic end record's values, widened to 64 bits, so that the ZIP64 values can take their
    // place.
    DirectoryPlace place{end.U32(EndRecord::kDirectoryOffset), end.U32(EndRecord::kDirectorySize),
                         end.U16(EndRecord::kEntries), endOffset};
    // Without a locator the end record's values are the values themselves, 0xFFFF and 0xFFFFFFFF included, as
    // writers give 65,535 entries without ZIP64 records.
    if (endOffset >= Zip64Locator::kSize)
    {
        // A locator can only stand in the 20 bytes right before the end record.
        std::uint64_t locatorOffset = endOffset - Zip64Locator::kSize;
        Record locator = ReadRecord(archive, locatorOffset, Zip64Locator::kSize, "", "its end");
        if (locator.U32(Zip64Locator::kSignature) == kZip64LocatorSignature)
        {
            std::uint64_t zip64Offset = locator.U64(Zip64Locator::kEndOffset);
            // The ZIP64 end record must fit whole before the locator, that is zip64Offset + 56 <=
            // locatorOffset. It is written without the addition so that nothing overflows.
            if (locatorOffset < Zip64EndRecord::kSize || zip64Offset > locatorOffset - Zip64EndRecord::kSize)
                throw ZipRefusal("", "its ZIP64 end record lies outside the archive");
            Record zip64 = ReadRecord(archive, zip64Offset, Zip64EndRecord::kSize, "", "its ZIP64 end record");
            if (zip64.U32(Zip64EndRecord::kSignature) != kZip64EndSignature)
                throw ZipRefusal("", "its ZIP64 end record is missing");
            disk = zip64.U32(Zip64EndRecord::kDisk);
            directoryDisk = zip64.U32(Zip64EndRecord::kDirectoryDisk);
            entriesHere = zip64.U64(Zip64EndRecord::kEntriesHere);
            // `end` becomes the ZIP64 end record's offset, so the directory must end where that
            // record begins.
            place = {zip64.U64(Zip64EndRecord::kDirectoryOffset), zip64.U64(Zip64EndRecord::kDirectorySize),
                     zip64.U64(Zip64EndRecord::kEntries), zip64Offset};
        }
    }
    // Only a single disk is accepted: both disk numbers 0, and this disk's entry count equal to
    // the total.
    if (disk != 0 || directoryDisk != 0 || entriesHere != place.entries)
        throw ZipRefusal("", "it spans several disks");
    // The directory must end exactly where the end records begin. For example, with offset 100 and
    // end 250, its size must be 150.
    if (place.offset > place.end || place.size != place.end - place.offset)
        throw ZipRefusal("", "its directory does not end where its end records begin");
    // Every directory header takes at least 46 bytes, so a size of 92 allows at most 2 entries.
    // This bounds the parsing loop by the directory's real size.
    if (place.entries > place.size / DirectoryHeader::kSize)
        throw ZipRefusal("", "its directory is too short for its " + std::to_string(place.entries) + " entries");
    return place;
}

// The end record is the last one in the archive's last 64 KiB and 22 bytes whose comment fits in the archive and
// whose directory fits before it; what follows its comment, such as the padding of a writer that fills its last
// block, is not part of the archive. When none fits, the refusal is that of the last one.
DirectoryPlace ReadEndRecords(Platform::FileReader& archive)
{
    std::int64_t archiveSize = archive.Size();
    if (archiveSize < 0)
        throw std::system_error(errno, std::generic_category(), "cannot examine the archive");
    auto size = static_cast<std::uint64_t>(archiveSize);
    // The tail is the whole archive when the archive is shorter than 22 + 65,535 bytes.
    std::size_t tailSize = std::min<std::uint64_t>(size, EndRecord::kSize + kMaxCommentSize);
    if (tailSize < EndRecord::kSize)
        throw ZipRefusal("", "it is too short to be an archive");
    std::uint64_t tailOffset = size - tailSize;
    Record tail = ReadRecord(archive, tailOffset, tailSize, "", "its end");
    std::optional<ZipRefusal> lastRefusal;
    // Scans backwards from the last place a record could start, so the candidate nearest the end
    // is tried first. `at` is unsigned, so the loop breaks at 0 itself. The comment size must fit
    // in the bytes that follow, but more bytes may follow it.
    for (std::size_t at = tailSize - EndRecord::kSize;; --at)
    {
        if (tail.U32(at + EndRecord::kSignature) == kEndSignature &&
            tail.U16(at + EndRecord::kCommentSize) <= tailSize - at - EndRecord::kSize)
        {
            try
            {
                return PlaceFromEndRecords(archive, Record(tail.Text(at, EndRecord::kSize)), tailOffset + at);
            }
            catch (const ZipRefusal& refusal)
            {
                // Keeps the refusal of the first candidate tried, the one nearest the end of the
                // archive.
                if (!lastRefusal)
                    lastRefusal = refusal;
            }
        }
        if (at == 0)
            break;
    }
    if (lastRefusal)
        throw *lastRefusal;
    throw ZipRefusal("", "it has no directory end record");
}

std::vector<ZipEntry> ReadDirectoryEntries(Platform::FileReader& archive, const DirectoryPlace& place)
{
    Record directory = ReadRecord(archive, place.offset, place.size, "", "its directory");
    std::vector<ZipEntry> entries;
    std::size_t at = 0;
    for (std::uint64_t index = 0; index < place.entries; ++index)
    {
        std::string where = "entry " + std::to_string(index + 1) + " of the directory";
        // The fixed part and the variable part of each header are bounds-checked separately,
        // before they are read.
        if (at + DirectoryHeader::kSize > directory.Size() ||
            directory.U32(at + DirectoryHeader::kSignature) != kDirectoryHeaderSignature)
            throw ZipRefusal("", "its directory is damaged at " + where);
        std::size_t nameSize = directory.U16(at + DirectoryHeader::kNameSize);
        std::size_t extraSize = directory.U16(at + DirectoryHeader::kExtraSize);
        std::size_t commentSize = directory.U16(at + DirectoryHeader::kCommentSize);
        if (at + DirectoryHeader::kSize + nameSize + extraSize + commentSize > directory.Size())
            throw ZipRefusal("", "its directory is damaged at " + where);

        ZipEntry entry;
        entry.name = directory.Text(at + DirectoryHeader::kSize, nameSize);
        std::uint16_t flags = directory.U16(at + DirectoryHeader::kFlags);
        entry.method = directory.U16(at + DirectoryHeader::kMethod);
        entry.crc = directory.U32(at + DirectoryHeader::kCrc);
        entry.compressedSize = directory.U32(at + DirectoryHeader::kCompressedSize);
        entry.uncompressedSize = directory.U32(at + DirectoryHeader::kUncompressedSize);
        // The upper 16 bits of the external attributes hold the Unix mode that Unix writers store.
        // The lower bits are ignored.
        entry.mode = directory.U32(at + DirectoryHeader::kExternalAttributes) >> 16;
        entry.localHeaderOffset = directory.U32(at + DirectoryHeader::kLocalHeaderOffset);
        std::uint64_t firstDisk = directory.U16(at + DirectoryHeader::kFirstDisk);
        std::string extra = directory.Text(at + DirectoryHeader::kSize + nameSize, extraSize);
        Zip64Fields zip64(extra, entry.name);
        // Resolved in the order the ZIP64 extra field stores them: uncompressed size, compressed
        // size, local header offset.
        zip64.Resolve(entry.uncompressedSize);
        zip64.Resolve(entry.compressedSize);
        zip64.Resolve(entry.localHeaderOffset);
        if (firstDisk != 0 && firstDisk != kDiskInZip64)
            throw ZipRefusal(entry.name, "it lies on another disk");

        if ((flags & kEncryptionFlags) != 0)
            throw ZipRefusal(entry.name, "it is encrypted");
        if (entry.method != ZipEntry::kStored && entry.method != ZipEntry::kDeflated)
            throw ZipRefusal(entry.name,
                             "its compression method " + std::to_string(entry.method) + " is not supported");
        // A stored entry's data is copied as it is, so both sizes must agree.
        if (entry.method == ZipEntry::kStored && entry.compressedSize != entry.uncompressedSize)
            throw ZipRefusal(entry.name, "it is stored, but its stored and declared sizes differ");
        entries.push_back(std::move(entry));
        at += DirectoryHeader::kSize + nameSize + extraSize + commentSize;
    }
    // After exactly the listed number of headers, the directory must be used up.
    if (at != directory.Size())
        throw ZipRefusal("", "its directory holds more than its " + std::to_string(place.entries) + " entries");
    return entries;
}

bool AgreesOrZero(std::uint64_t local, std::uint64_t listed)
{
    // With a data descriptor, the local header may leave a value as 0. For example, a CRC of 0
    // passes, but any nonzero CRC must match the directory.
    return local == 0 || local == listed;
}

// Checks the entry's local header and its data descriptor against the directory; sets the entry's data
// offset and returns where its local record ends.
std::uint64_t CheckLocalRecord(Platform::FileReader& archive, ZipEntry& entry, std::uint64_t directoryOffset)
{
    // The fixed 30 bytes of the local header must lie wholly before the directory.
    if (entry.localHeaderOffset > directoryOffset || directoryOffset - entry.localHeaderOffset < LocalHeader::kSize)
        throw ZipRefusal(entry.name, "its local header lies outside the archive's entries");
    Record header = ReadRecord(archive, entry.localHeaderOffset, LocalHeader::kSize, entry.name, "its local header");
    if (header.U32(LocalHeader::kSignature) != kLocalHeaderSignature)
        throw ZipRefusal(entry.name, "no local header stands where the directory puts it");
    std::uint16_t flags = header.U16(LocalHeader::kFlags);
    std::uint16_t method = header.U16(LocalHeader::kMethod);
    std::uint64_t crc = header.U32(LocalHeader::kCrc);
    std::uint64_t compressedSize = header.U32(LocalHeader::kCompressedSize);
    std::uint64_t uncompressedSize = header.U32(LocalHeader::kUncompressedSize);
    std::size_t nameSize = header.U16(LocalHeader::kNameSize);
    std::size_t extraSize = header.U16(LocalHeader::kExtraSize);
    Record variable = ReadRecord(archive, entry.localHeaderOffset + LocalHeader::kSize, nameSize + extraSize,
                                 entry.name, "its local header");
    // Name and extra field are read together. Each size comes from a 16-bit field, so the read is
    // at most 131,070 bytes.
    std::string name = variable.Text(0, nameSize);
    std::string extra = variable.Text(nameSize, extraSize);
    // Compared byte for byte, so the name checked and extracted is the one the local header gives.
    if (name != entry.name)
        throw ZipRefusal(entry.name, "its local header names " + QuotedForLog(name) + " instead");
    if ((flags & kEncryptionFlags) != 0)
        throw ZipRefusal(entry.name, "it is encrypted");
    if (method != entry.method)
        throw ZipRefusal(entry.name, "its local header gives another compression method");
    Zip64Fields zip64(extra, entry.name);
    // A data descriptor gives its sizes in 8 bytes each when the local header gives them in ZIP64 form, and
    // when they do not fit in 4, as writers that learn them only after the data give them.
    bool zip64Sizes = uncompressedSize == kInZip64 || compressedSize == kInZip64 ||
                      entry.uncompressedSize >= kInZip64 || entry.compressedSize >= kInZip64;
    // Decided before Resolve replaces the 0xFFFFFFFF markers. A directory size at or above
    // 0xFFFFFFFF also means 8-byte descriptor fields; for example, a 5 GB entry gives 8-byte
    // fields. The local ZIP64 field holds the sizes in the order uncompressed, compressed.
    zip64.Resolve(uncompressedSize);
    zip64.Resolve(compressedSize);

    bool descriptor = (flags & kDataDescriptorFlag) != 0;
    bool agrees = descriptor ? AgreesOrZero(crc, entry.crc) && AgreesOrZero(compressedSize, entry.compressedSize) &&
                                   AgreesOrZero(uncompressedSize, entry.uncompressedSize)
                             : crc == entry.crc && compressedSize == entry.compressedSize &&
                                   uncompressedSize == entry.uncompressedSize;
    if (!agrees)
        throw ZipRefusal(entry.name, "its local header gives other sizes or another CRC than the directory");

    // The directory's compressed size is used from here on. The local one has already been checked
    // against it.
    entry.dataOffset = entry.localHeaderOffset + LocalHeader::kSize + nameSize + extraSize;
    if (entry.dataOffset > directoryOffset || entry.compressedSize > directoryOffset - entry.dataOffset)
        throw ZipRefusal(entry.name, "its data runs into the archive's directory");
    std::uint64_t end = entry.dataOffset + entry.compressedSize;
    if (!descriptor)
        return end;

    // The descriptor's signature is optional: it is there when the CRC follows it.
    std::size_t sizeWidth = zip64Sizes ? 8 : 4;
    // CRC plus the two sizes: 12 bytes with 4-byte sizes, or 20 with 8-byte sizes.
    std::size_t unsignedSize = DataDescriptor::kCrcSize + 2 * sizeWidth;
    constexpr std::size_t kSigned = DataDescriptor::kSignatureSize;
    // A read that comes up short near the end of the archive is allowed here and judged below.
    Record found(ReadAt(archive, end, kSigned + unsignedSize));
    // The signature counts as present only when the full signed length was read, it matches, and
    // the CRC after it equals the entry's. Otherwise the descriptor starts right at the end of the
    // data. For example, with 4-byte sizes it is 16 bytes with a signature (at = 4) and 12 without
    // (at = 0).
    std::size_t at = found.Size() == kSigned + unsignedSize && found.U32(0) == kDataDescriptorSignature &&
                             found.U32(kSigned) == entry.crc
                         ? kSigned
                         : 0;
    // Whichever form was found must have been read in full and must end at or before the
    // directory.
    if (found.Size() < at + unsignedSize || directoryOffset - end < at + unsignedSize)
        throw ZipRefusal(entry.name, "its data descriptor runs into the archive's directory");
    std::size_t sizes = at + DataDescriptor::kCrcSize;
    if (found.U32(at) != entry.crc || found.Value(sizes, sizeWidth) != entry.compressedSize ||
        found.Value(sizes + sizeWidth, sizeWidth) != entry.uncompressedSize)
        throw ZipRefusal(entry.name, "its data descriptor gives other sizes or another CRC than the directory");
    // The local record ends after the descriptor, and the next local header must start exactly
    // there.
    return end + at + unsignedSize;
}

// Every byte before the directory belongs to exactly one listed entry's local record.
void CheckLocalRecords(Platform::FileReader& archive, std::vector<ZipEntry>& entries, std::uint64_t directoryOffset)
{
    // Pointers are sorted so that data offsets are set on the entries themselves, in archive
    // order.
    std::vector<ZipEntry*> byOffset;
    for (ZipEntry& entry : entries)
        byOffset.push_back(&entry);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const ZipEntry* a, const ZipEntry* b) { return a->localHeaderOffset < b->localHeaderOffset; });
    std::uint64_t expected = 0;
    const ZipEntry* previous = nullptr;
    for (ZipEntry* entry : byOffset)
    {
        // An offset below `expected` overlaps the previous record, and a repeated offset is caught
        // the same way. `previous` is set here, because `expected` grows above 0 only after the
        // first entry.
        if (entry->localHeaderOffset < expected)
            throw ZipRefusal(entry->name, "its local header lies inside the entry " + QuotedForLog(previous->name));
        if (entry->localHeaderOffset > expected)
            throw ZipRefusal(entry->name, "the " + std::to_string(entry->localHeaderOffset - expected) +
                                              " bytes before its local header are not in the archive's directory");
        expected = CheckLocalRecord(archive, *entry, directoryOffset);
        previous = entry;
    }
    // Covers bytes left between the last record and the directory, or, with no entries at all, any
    // bytes before the directory.
    if (expected != directoryOffset)
    {
        std::string bytes = "the " + std::to_string(directoryOffset - expected) + " bytes ";
        if (!previous)
            throw ZipRefusal("", bytes + "before its directory are not in the archive's directory");
        throw ZipRefusal(previous->name, bytes + "after it are not in the archive's directory");
    }
}
} // namespace

bool ZipEntry::IsFolder() const
{
    // A trailing "/" marks a folder whatever the mode says, and so does a folder type in the mode.
    return (!name.empty() && name.back() == '/') || (mode & kTypeMask) == kFolderType;
}

bool ZipEntry::IsLink() const
{
    return (mode & kTypeMask) == kLinkType;
}

bool ZipEntry::IsExecutable() const
{
    // Any of the three execute bits counts, but only for an entry that is neither a folder nor a
    // link.
    return !IsFolder() && !IsLink() && (mode & kExecuteBits) != 0;
}

ZipDirectory::ZipDirectory(Platform::FileReader& archive)
{
    try
    {
        DirectoryPlace place = ReadEndRecords(archive);
        entries = ReadDirectoryEntries(archive, place);
        CheckLocalRecords(archive, entries, place.offset);
    }
    catch (const std::out_of_range&)
    {
        // Any Record read beyond its bytes ends here as one refusal that names no entry.
        throw ZipRefusal("", "a record of it is damaged");
    }
}
} // namespace Brivane::UpdateManager
