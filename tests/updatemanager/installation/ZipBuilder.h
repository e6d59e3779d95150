#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Brivane::Testing
{
/// Writes ZIP archives entry by entry (stored, not compressed), with whatever names, file modes and faults a
/// test needs, including the ones that no archiver would write.
class ZipBuilder
{
public:
    ZipBuilder& File(const std::string& name, const std::string& content, std::uint32_t mode = 0100644);
    ZipBuilder& Folder(const std::string& name);
    ZipBuilder& Link(const std::string& name, const std::string& target);

    /// The last entry gets a wrong CRC, so that its extraction fails.
    ZipBuilder& WithBadCrc();

    /// The last entry gets a local header only, no entry in the archive's directory.
    ZipBuilder& Unlisted();

    void Write(const std::string& path) const;

private:
    struct Entry
    {
        std::string name;
        std::string content;
        std::uint32_t mode = 0;
        bool badCrc = false;
        bool listed = true;
    };
    std::vector<Entry> entries;
};
} // namespace Brivane::Testing
