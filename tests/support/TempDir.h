#pragma once

#include <filesystem>
#include <string>

namespace Brivane::Testing
{
/// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path; }
    std::string File(const std::string& name) const { return (path / name).string(); }

    /// Writes `content` to the file `name` in the folder and returns its path.
    std::string Write(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path path;
};

/// Removes the folder and everything in it, however deep (std::filesystem::remove_all holds a descriptor for each
/// level, and fails on a tree deeper than the limit of open files). Links are removed, not followed; what cannot be
/// removed stays.
void RemoveTree(const std::filesystem::path& folder);

/// The whole content of a file, empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
} // namespace Brivane::Testing
