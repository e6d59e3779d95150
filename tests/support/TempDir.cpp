/*
 * Creates a uniquely named folder under the system temporary folder and removes it again with an
 * iterative walk that keeps paths rather than open folders. It also offers small helpers to write
 * and read whole files in tests.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Brivane::Testing
{
TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "brivane-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place in the buffer, so after success the pattern
    // is the created folder's path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder from " + pattern);
    path = pattern;
}

TempDir::~TempDir()
{
    RemoveTree(path);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const
{
    std::string file = File(name);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

void RemoveTree(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    // A file, a link (even one to a folder) or a missing path is removed directly; symlink_status
    // keeps a link from being followed.
    if (!fs::is_directory(fs::symlink_status(folder, ignored)))
    {
        fs::remove(folder, ignored);
        return;
    }
    // The folders still to empty, and those emptied already that wait for their removal: paths, not open folders,
    // held as text (a path object holds each of its names once more).
    std::vector<std::pair<std::string, bool>> pending{{folder.string(), false}};
    while (!pending.empty())
    {
        // A folder whose entries were already walked is removed only now, after every subfolder
        // pushed above it has been emptied and popped.
        if (pending.back().second)
        {
            fs::remove(pending.back().first, ignored);
            pending.pop_back();
            continue;
        }
        // Marked before the walk, so the next visit removes it; if the folder cannot be read, the
        // walk stops and the later removal fails quietly, leaving it.
        pending.back().second = true;
        fs::path current = pending.back().first;
        std::error_code error;
        for (fs::directory_iterator entry(current, error), end; !error && entry != end; entry.increment(error))
        {
            if (entry->is_directory(ignored) && !entry->is_symlink(ignored))
                pending.emplace_back(entry->path().string(), false);
            else
                fs::remove(entry->path(), ignored);
        }
    }
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}
} // namespace Brivane::Testing
