/*
 * Test fixture helpers that write download files of each kind, build install records for them, and
 * turn expected tool calls into concrete strings. WriteDownload and SingleInstallRecord place
 * files in the fixture's TempDir. SingleInstallRecord also stores the path in downloadPath, which
 * Expand later substitutes for "{P}", so it must run before any expectation that uses "{P}" is
 * expanded. ChecksumOf gives the checksum a record announces, either derived from the real MD5 of
 * the written file or deliberately unusable.
 */
#include "tests/updatemanager/installation/InstallFixture.h"

#include "tests/platform/tools/TestDiskImage.h"
#include "tests/updatemanager/installation/ZipBuilder.h"
#include "updatemanager/src/network/FileDigest.h"
#include "updatemanager/src/records/ProductState.h"

#include <algorithm>
#include <cctype>

namespace Brivane::Testing
{
std::string InstallFixture::Expand(std::string text) const
{
    // "{P}" is replaced in full before "{B}" is searched for.
    for (auto [from, to] : {std::pair{std::string("{P}"), downloadPath}, {"{B}", tools.MountPointBase()}})
    {
        // The search resumes just past the inserted text, so a replacement is never rescanned. For
        // example, "{P} x {P}" with downloadPath "/t/P.pkg" becomes "/t/P.pkg x /t/P.pkg" in two
        // replacements.
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
}

std::vector<TestInstallTools::Call> InstallFixture::ExpandCalls(const ExpectedCalls& calls) const
{
    std::vector<TestInstallTools::Call> expanded;
    for (const std::vector<std::string>& call : calls)
    {
        // Each expected call must hold at least the tool name. The name is kept as given; only the
        // arguments after it go through Expand.
        TestInstallTools::Call entry{call.front(), {}};
        std::transform(call.begin() + 1, call.end(), std::back_inserter(entry.arguments),
                       [this](const std::string& argument) { return Expand(argument); });
        expanded.push_back(entry);
    }
    return expanded;
}

std::string InstallFixture::WriteDownload(Download download, const std::string& stem)
{
    std::string path;
    switch (download)
    {
    // Only a path is returned and nothing is written, so the install finds no file.
    case Download::Missing:
        return dir.File(stem + ".pkg");
    case Download::Package:
        return dir.Write(stem + ".pkg", "package " + stem);
    case Download::GoodZip:
        path = dir.File(stem + ".zip");
        // Both entries sit under "Product.app/", and an extraction writes them into that folder.
        ZipBuilder().File("Product.app/Contents/Info.plist", "<plist/>").File("Product.app/README", "r").Write(path);
        return path;
    case Download::BadZip:
        return dir.Write(stem + ".zip", "not an archive");
    case Download::SlipZip:
        path = dir.File(stem + ".zip");
        // The second entry's "../" prefix points one level above the extraction folder.
        ZipBuilder().File("good", "g").File("../outside/evil", "e").Write(path);
        return path;
    case Download::HiddenEntryZip:
        path = dir.File(stem + ".zip");
        // 40 KiB of zero bytes and then a local record named "hidden" follow the deflated "good"
        // entry. The archive's directory does not list that record.
        ZipBuilder()
            .File("good", "good")
            .Deflated()
            .WithDataDescriptor()
            .WithTrailingBytes(std::string(40 * 1024, '\0') + ZipBuilder::LocalRecord("hidden", "h"))
            .Write(path);
        return path;
    case Download::ImageWithPackage:
        path = dir.File(stem + ".dmg");
        WriteTestDiskImage(
            path,
            {{"Readme.txt", "read me"}, {"Sub", "", true}, {"Sub/Inner.pkg", "inner"}, {"Product.pkg", "package"}});
        return path;
    case Download::ImageWithoutPackage:
        path = dir.File(stem + ".dmg");
        WriteTestDiskImage(path, {{"Product.app", "", true}, {"Product.app/Info.plist", "<plist/>"}});
        return path;
    }
    // Only reached for a value outside the enum, and then the path is empty.
    return path;
}

UpdateManager::Installer InstallFixture::SingleInstallRecord(Download download, Checksum checksum, bool silent)
{
    // This sets the member that Expand uses for "{P}", so later expectations name this file.
    downloadPath = WriteDownload(download, "Product");
    UpdateManager::Installer installer;
    // The checksum is taken after the file is written, so Matching reflects its actual content.
    installer.SetDownloadInfo("https://h/Product", ChecksumOf(downloadPath, checksum), downloadPath);
    installer.SetSilent(silent);
    installer.SetState(UpdateManager::ProductState::InstallInProgress);
    return installer;
}

std::string InstallFixture::ChecksumOf(const std::string& path, Checksum checksum)
{
    std::string md5 = UpdateManager::GetFileMd5(path);
    switch (checksum)
    {
    case Checksum::Matching:
        return md5;
    case Checksum::Wrong:
        // A fixed 32-digit hex value that differs from the file's real digest.
        return "0123456789abcdef0123456789abcdef";
    case Checksum::None:
        return "";
    case Checksum::UpperCase:
        // Only the letters of the hex digest change case; the digits stay the same.
        std::transform(md5.begin(), md5.end(), md5.begin(), [](unsigned char c) { return std::toupper(c); });
        return md5;
    }
    return md5;
}
} // namespace Brivane::Testing
