#include "tests/updatemanager/installation/ZipBuilder.h"

#include <zlib.h>

#include <fstream>

namespace Brivane::Testing
{
namespace
{
constexpr std::uint16_t kDosDate = ((2020 - 1980) << 9) | (1 << 5) | 1;

void Put16(std::string& out, std::uint32_t value)
{
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

void Put32(std::string& out, std::uint32_t value)
{
    Put16(out, value & 0xffff);
    Put16(out, value >> 16);
}
} // namespace

ZipBuilder& ZipBuilder::File(const std::string& name, const std::string& content, std::uint32_t mode)
{
    entries.push_back({name, content, mode});
    return *this;
}

ZipBuilder& ZipBuilder::Folder(const std::string& name)
{
    entries.push_back({name, "", 040755});
    return *this;
}

ZipBuilder& ZipBuilder::Link(const std::string& name, const std::string& target)
{
    entries.push_back({name, target, 0120777});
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

void ZipBuilder::Write(const std::string& path) const
{
    std::string body;
    std::string directory;
    std::uint16_t listedCount = 0;
    for (const Entry& entry : entries)
    {
        auto size = static_cast<std::uint32_t>(entry.content.size());
        auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()), static_cast<uInt>(entry.content.size())));
        if (entry.badCrc)
            crc ^= 0xffffffffu;
        auto offset = static_cast<std::uint32_t>(body.size());

        Put32(body, 0x04034b50);
        for (std::uint32_t value : {20u, 0u, 0u, 0u, static_cast<std::uint32_t>(kDosDate)})
            Put16(body, value);
        Put32(body, crc);
        Put32(body, size);
        Put32(body, size);
        Put16(body, static_cast<std::uint32_t>(entry.name.size()));
        Put16(body, 0);
        body += entry.name + entry.content;

        if (!entry.listed)
            continue;
        ++listedCount;
        Put32(directory, 0x02014b50);
        for (std::uint32_t value : {(3u << 8) | 20u, 20u, 0u, 0u, 0u, static_cast<std::uint32_t>(kDosDate)})
            Put16(directory, value);
        Put32(directory, crc);
        Put32(directory, size);
        Put32(directory, size);
        for (std::uint32_t value : {static_cast<std::uint32_t>(entry.name.size()), 0u, 0u, 0u, 0u})
            Put16(directory, value);
        Put32(directory, entry.mode << 16);
        Put32(directory, offset);
        directory += entry.name;
    }
    std::string end;
    Put32(end, 0x06054b50);
    for (std::uint32_t value :
         {0u, 0u, static_cast<std::uint32_t>(listedCount), static_cast<std::uint32_t>(listedCount)})
        Put16(end, value);
    Put32(end, static_cast<std::uint32_t>(directory.size()));
    Put32(end, static_cast<std::uint32_t>(body.size()));
    Put16(end, 0);
    std::ofstream(path, std::ios::binary) << body << directory << end;
}
} // namespace Brivane::Testing
