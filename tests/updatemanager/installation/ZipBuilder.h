#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Brivane::Testing
{
/// Writes ZIP archives entry by entry (stored unless asked otherwise), with whatever names, file modes,
/// layouts and faults a test needs, including the ones that no archiver would write. The modifiers act on
/// the last entry added.
class ZipBuilder
{
public:
    ZipBuilder& File(const std::string& name, const std::string& content, std::uint32_t mode = 0100644);
    ZipBuilder& Folder(const std::string& name);
    ZipBuilder& Link(const std::string& name, const std::string& target);

    /// The entry's data is deflated.
    ZipBuilder& Deflated();

    /// The entry's CRC and sizes follow its data in a data descriptor, with or without the descriptor's
    /// signature; its local header gives zeros (or ZIP64 markers) in their place.
    ZipBuilder& WithDataDescriptor(bool signature = true);

    /// The entry's sizes and offset are given in ZIP64 extra fields.
    ZipBuilder& Zip64();

    /// The entry's local header has no ZIP64 field even where its sizes need one, as from a writer that learns the
    /// sizes only after the data; its data descriptor gives them in 8 bytes each all the same.
    ZipBuilder& WithoutLocalZip64();

    /// The entry declares this uncompressed size in both of its headers, whatever its data (ZIP64 fields
    /// when the size needs them).
    ZipBuilder& DeclaredSize(std::uint64_t size);

    /// The bytes follow the entry's (compressed) data and are counted in its compressed size.
    ZipBuilder& WithTrailingBytes(const std::string& bytes);

    /// The entry's local header names another file than its directory entry does.
    ZipBuilder& LocalName(const std::string& name);

    /// The entry's local header declares one byte more than its directory entry does.
    ZipBuilder& LocalSizeDiffers();

    /// The entry's data descriptor gives one byte more than its directory entry does.
    ZipBuilder& DescriptorSizeDiffers();

    /// The entry gets a wrong CRC, so that its extraction fails.
    ZipBuilder& WithBadCrc();

    /// The entry gets a local header only, no entry in the archive's directory.
    ZipBuilder& Unlisted();

    /// The archive ends with ZIP64 end records.
    ZipBuilder& WithZip64End();

    /// The archive's end record follows a ZIP64 locator alone, which puts the ZIP64 end record at `offset`.
    ZipBuilder& WithZip64Locator(std::uint64_t offset);

    /// The bytes follow the archive's end record, as a writer that fills its last block puts them.
    ZipBuilder& AfterEnd(const std::string& bytes);

    /// A local header and the stored data of a file, as a hidden entry would stand inside other data.
    static std::string LocalRecord(const std::string& name, const std::string& content);

    std::string Bytes() const;
    void Write(const std::string& path) const;

private:
    struct Entry
    {
        std::string name;
        std::string content;
        std::uint32_t mode = 0;
        bool deflated = false;
        std::optional<bool> descriptorSignature; // a data descriptor, with or without its signature
        bool zip64 = false;
        bool localZip64 = true;
        std::optional<std::uint64_t> declaredSize;
        std::string trailing;
        std::optional<std::string> localName;
        bool localSizeDiffers = false;
        bool descriptorSizeDiffers = false;
        bool badCrc = false;
        bool listed = true;
    };
    std::vector<Entry> entries;
    bool zip64End = false;
    std::optional<std::uint64_t> zip64Locator;
    std::string afterEnd;
};

/// `size` bytes that deflate well without being one repeated run.
std::string CompressibleBytes(std::size_t size);
} // namespace Brivane::Testing
