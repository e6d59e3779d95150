#pragma once

#include "tests/platform/tools/TestInstallTools.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempDir.h"
#include "updatemanager/src/installation/Installer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Brivane::Testing
{
/// What a test download holds.
enum class Download
{
    Missing,
    Package,
    GoodZip,
    BadZip,
    SlipZip,             // an archive with an entry that climbs out of its folder
    HiddenEntryZip,      // an archive with a local header that its directory does not list, inside an entry's data
    ImageWithPackage,    // a test disk image with "Product.pkg" at its top (and one in a subfolder)
    ImageWithoutPackage, // a test disk image with an application folder only
};

/// The checksum a record announces for its download.
enum class Checksum
{
    Matching,
    Wrong,
    None,
    UpperCase,
};

/// Expected tool runs: each the tool's name followed by its arguments, with the placeholders of Expand.
using ExpectedCalls = std::vector<std::vector<std::string>>;

/// A test folder for downloads, the test install tools and a log recorder of "install" and "update_manager".
class InstallFixture : public testing::Test
{
protected:
    /// The text with "{P}" replaced by downloadPath and "{B}" by the mount-point base.
    std::string Expand(std::string text) const;
    std::vector<TestInstallTools::Call> ExpandCalls(const ExpectedCalls& calls) const;

    /// Writes a download of the kind, named after `stem`, in the test folder, and returns its path.
    std::string WriteDownload(Download download, const std::string& stem);

    static std::string ChecksumOf(const std::string& path, Checksum checksum);

    /// Writes a download named "Product" (downloadPath) and returns a record in state 10 that installs it.
    UpdateManager::Installer SingleInstallRecord(Download download, Checksum checksum, bool silent);

    LogRecorder log{"install debug\nupdate_manager debug\n"};
    TempDir dir;
    TestInstallTools tools;
    std::string downloadPath;
};
} // namespace Brivane::Testing
