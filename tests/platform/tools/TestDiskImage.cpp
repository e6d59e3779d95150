/*
 * Reads and writes the test disk-image format declared in the header. WriteTestDiskImage writes
 * the header line and then each folder or file entry; UnpackTestDiskImage parses the whole file
 * through ReadEntries first and only creates folders and files once every entry has been accepted,
 * so a rejected image leaves nothing created. IsSafeName keeps each entry inside the target
 * folder.
 */
#include "tests/platform/tools/TestDiskImage.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace Brivane::Testing
{
namespace
{
const std::string kHeader = "brivane-test-disk-image";

// Refuses empty and absolute names and any name with a ".." component: "a/../b" is refused, while
// "a/b" and "a..b" pass.
bool IsSafeName(const std::string& name)
{
    std::filesystem::path path(name);
    if (name.empty() || path.is_absolute())
        return false;
    for (const auto& part : path)
    {
        if (part == "..")
            return false;
    }
    return true;
}

bool ReadEntries(std::istream& in, std::vector<TestDiskImageEntry>& entries)
{
    std::string line;
    // The first line must be exactly the header, so any other file is rejected before any entry is
    // read.
    if (!std::getline(in, line) || line != kHeader)
        return false;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        TestDiskImageEntry entry;
        entry.folder = kind == "dir";
        std::size_t size = 0;
        // Any kind other than "dir" must be "file" followed by a size: "file 3 a/b.txt" gives size
        // 3, while "link x" or "file x" rejects the image.
        if (!entry.folder && (kind != "file" || !(fields >> size)))
            return false;
        // Skips the single blank before the name, so the rest of the line, inner blanks included,
        // becomes the name.
        fields.get();
        std::getline(fields, entry.name);
        if (!IsSafeName(entry.name))
            return false;
        if (!entry.folder)
        {
            entry.content.resize(size);
            // Reads exactly the stated number of bytes, which may include line feeds, and then
            // requires the line feed the writer puts after them; a short file or a wrong size
            // rejects the image.
            if (!in.read(entry.content.data(), static_cast<std::streamsize>(size)) || in.get() != '\n')
                return false;
        }
        entries.push_back(std::move(entry));
    }
    // An image holding only the header gives an empty list and is accepted.
    return true;
}
} // namespace

void WriteTestDiskImage(const std::string& path, const std::vector<TestDiskImageEntry>& entries)
{
    std::ofstream out(path, std::ios::binary);
    out << kHeader << "\n";
    for (const TestDiskImageEntry& entry : entries)
    {
        if (entry.folder)
            out << "dir " << entry.name << "\n";
        else
            out << "file " << entry.content.size() << " " << entry.name << "\n" << entry.content << "\n";
    }
}

bool UnpackTestDiskImage(const std::string& imagePath, const std::string& folder)
{
    std::ifstream in(imagePath, std::ios::binary);
    std::vector<TestDiskImageEntry> entries;
    if (!in || !ReadEntries(in, entries))
        return false;
    std::filesystem::path root(folder);
    // The target folder is created even when the image has no entries.
    std::filesystem::create_directories(root);
    for (const TestDiskImageEntry& entry : entries)
    {
        std::filesystem::path target = root / entry.name;
        if (entry.folder)
        {
            std::filesystem::create_directories(target);
            continue;
        }
        // Parent folders are created for every file, so an image need not list them as "dir"
        // entries.
        std::filesystem::create_directories(target.parent_path());
        std::ofstream(target, std::ios::binary) << entry.content;
    }
    return true;
}
} // namespace Brivane::Testing
