#pragma once

#include <string>
#include <vector>

namespace Brivane::Testing
{
/// The disk-image format of the test disk-image tool: a header line, then the image's folders and files,
/// which the tool unpacks into the mount point when it "attaches" the image.
///
/// Layout: "brivane-test-disk-image\n", then per entry "dir <name>\n", or "file <size> <name>\n" followed by
/// the <size> bytes of the file and "\n". Names are relative to the image's root, with "/" between folders.
struct TestDiskImageEntry
{
    std::string name;
    std::string content;
    bool folder = false;
};

void WriteTestDiskImage(const std::string& path, const std::vector<TestDiskImageEntry>& entries);

/// Creates `folder` and the image's entries in it. False, with nothing created, when the file is not a test
/// disk image or an entry name is absolute or holds "..".
bool UnpackTestDiskImage(const std::string& imagePath, const std::string& folder);
} // namespace Brivane::Testing
