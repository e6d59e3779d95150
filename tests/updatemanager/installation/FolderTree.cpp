/*
 * Flattens a folder into maps keyed by relative path, so a test can compare a whole tree or its
 * file modes in one check.
 */
#include "tests/updatemanager/installation/FolderTree.h"

#include "tests/support/TempDir.h"

namespace Brivane::Testing
{
namespace fs = std::filesystem;

std::map<std::string, std::string> TreeOf(const fs::path& folder)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
    {
        std::string name = entry.path().lexically_relative(folder).string();
        // Links come first because is_directory follows them.
        if (entry.is_symlink())
            tree[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            tree[name + "/"] = "";
        else
            tree[name] = ReadWholeFile(entry.path().string());
    }
    return tree;
}

std::map<std::string, unsigned> FileModesOf(const fs::path& folder)
{
    std::map<std::string, unsigned> modes;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
    {
        // is_regular_file follows links, hence the is_symlink test; the mask keeps set-id bits, so
        // 04755 is stored as 2541.
        if (entry.is_regular_file() && !entry.is_symlink())
            modes[entry.path().lexically_relative(folder).string()] =
                static_cast<unsigned>(entry.symlink_status().permissions() & fs::perms::mask);
    }
    return modes;
}
} // namespace Brivane::Testing
