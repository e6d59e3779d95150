/*
 * Runs InstallProduct on a single record, then on a record made of components, and checks the
 * outcome once ApplyOutcome has run. That means the resulting state, the error text, the logged
 * messages and the exact tool calls recorded by TestInstallTools. InstallPipelineTest is driven by
 * a table of PipelineCase rows, each naming a download kind, the announced checksum, an optional
 * tool setup and the expected results. ComponentPipelineTest builds the record through Add, so
 * each component gets its own download file and the "force" hash. Expected texts use the
 * "{P}"/"{B}" placeholders, which are resolved by the fixture only after the download is written.
 */
#include "updatemanager/src/installation/InstallSteps.h"

#include "basictools/HeaderConstants.h"
#include "tests/updatemanager/installation/InstallFixture.h"
#include "updatemanager/src/installation/Installer.h"
#include "updatemanager/src/network/FileDigest.h"
#include "updatemanager/src/records/ProductState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;
namespace fs = std::filesystem;
using Calls = std::vector<TestInstallTools::Call>;

// One row of the parameterised single-record test.
struct PipelineCase
{
    // Used as the test's name suffix and by PrintTo.
    const char* name;
    Download download;
    Checksum checksum;
    // Runs on the test tools before the download and record are made, for example to break or
    // remove a tool.
    std::function<void(TestInstallTools&)> arrange;
    // Expected ProductState after the outcome is applied: 11 for complete, 12 for error and 16 for
    // a refused archive, as the rows below show.
    int state;
    // "{P}" stands for the download's path, "{B}" for the mount-point base.
    std::string errorText;
    // Each inner vector is the tool name followed by its arguments, still holding placeholders.
    ExpectedCalls calls;
};

// Lets googletest print a failing parameter by its row name rather than as raw bytes.
void PrintTo(const PipelineCase& row, std::ostream* out)
{
    *out << row.name;
}

class InstallPipelineTest : public InstallFixture, public testing::WithParamInterface<PipelineCase>
{
protected:
    // The slip archive's "../outside/evil" entry, extracted under dir/unzipped, would land in
    // dir/outside. The folder is created here so that the test can check it stays empty.
    void SetUp() override { fs::create_directories(dir.File("outside")); }
};

TEST_P(InstallPipelineTest, SingleInstaller)
{
    const PipelineCase& row = GetParam();
    // This runs first, so a mount-point folder it creates is already present when the install
    // picks its mount point.
    if (row.arrange)
        row.arrange(tools);
    Installer installer = SingleInstallRecord(row.download, row.checksum, false);
    installer.SetRunArguments("--from-test");
    installer.SetUnzipDestination(dir.File("unzipped"));

    // InstallProduct returns an outcome without changing the record; ApplyOutcome is what writes
    // the state and the error text.
    installer.ApplyOutcome(InstallProduct(installer));

    EXPECT_EQ(installer.GetState(), row.state);
    EXPECT_EQ(installer.GetErrorText(), Expand(row.errorText));
    EXPECT_EQ(tools.Calls(), ExpandCalls(row.calls));
    EXPECT_FALSE(installer.IsBusy());
    EXPECT_EQ(installer.GetProgress(), -1.0);
    // Expected on every row, failures included, so the "Run" line is logged before the file and
    // checksum are examined.
    EXPECT_TRUE(log.Has("install", 2, "Run " + downloadPath + " --from-test"));
    EXPECT_TRUE(fs::is_empty(dir.File("outside")));
    // 16 is the state for an archive that was refused or could not be unpacked.
    if (row.state == 16)
    {
        EXPECT_FALSE(fs::exists(dir.File("unzipped"))) << "nothing of a refused archive stays";
    }
    for (const TestInstallTools::Call& call : tools.Calls())
    {
        if (call.tool == "hdiutil")
        {
            // The last argument of an "hdiutil attach" call is the mount point, which must be gone
            // once the step ends.
            EXPECT_FALSE(fs::exists(call.arguments.back())) << "every image is unmounted";
        }
    }
}

// The expected sequence for an image that holds a package: attach at the mount point, open only
// the top-level Product.pkg (never Sub/Inner.pkg), then force the unmount.
ExpectedCalls MountPackageUnmount(const std::string& mountPoint)
{
    return {{"hdiutil", "attach", "{P}", "-mountpoint", mountPoint},
            {"open", "-W", mountPoint + "/Product.pkg"},
            {"umount", "-f", mountPoint}};
}

// Rows worth noting: an upper-case or empty checksum is refused like a wrong one. A nonzero exit
// from the opener still counts as complete, while an opener that cannot start fails with a text
// that begins with a newline. An image without a package fails with an empty path in its text, and
// an image that cannot be mounted is opened whole. When "{B}" already exists, "{B}-1" is used as
// the mount point.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallPipelineTest,
    testing::Values(
        PipelineCase{"MissingFile", Download::Missing, Checksum::Wrong, {}, 12, "Install dont exist {P}\n", {}},
        PipelineCase{"ChecksumMismatch", Download::Package, Checksum::Wrong, {}, 12, "Checksum failed {P}\n", {}},
        PipelineCase{"UpperCaseChecksumNeverMatches",
                     Download::Package,
                     Checksum::UpperCase,
                     {},
                     12,
                     "Checksum failed {P}\n",
                     {}},
        PipelineCase{
            "NoChecksumIsNotInstalled", Download::Package, Checksum::None, {}, 12, "Checksum failed {P}\n", {}},
        PipelineCase{
            "PackageIsOpenedForTheUser", Download::Package, Checksum::Matching, {}, 11, "", {{"open", "-W", "{P}"}}},
        PipelineCase{"OpenerExitStatusIsNotExamined",
                     Download::Package,
                     Checksum::Matching,
                     [](TestInstallTools& tools) { tools.SetExitStatus("open", 1); },
                     11,
                     "",
                     {{"open", "-W", "{P}"}}},
        PipelineCase{"OpenerThatCannotStart",
                     Download::Package,
                     Checksum::Matching,
                     [](TestInstallTools& tools) { tools.Remove("open"); },
                     12,
                     "\nInstall failed {P}\n",
                     {}},
        PipelineCase{"GoodZipIsExtracted", Download::GoodZip, Checksum::Matching, {}, 11, "", {}},
        PipelineCase{"BadZip", Download::BadZip, Checksum::Matching, {}, 16, "Unzip failed {P}\n", {}},
        PipelineCase{"ZipSlipIsRefused", Download::SlipZip, Checksum::Matching, {}, 16, "Unzip failed {P}\n", {}},
        PipelineCase{
            "HiddenZipEntryIsRefused", Download::HiddenEntryZip, Checksum::Matching, {}, 16, "Unzip failed {P}\n", {}},
        PipelineCase{
            "ImageWithPackage", Download::ImageWithPackage, Checksum::Matching, {}, 11, "", MountPackageUnmount("{B}")},
        PipelineCase{"MountPointTaken", Download::ImageWithPackage, Checksum::Matching,
                     [](TestInstallTools& tools) { fs::create_directories(tools.MountPointBase()); }, 11, "",
                     MountPackageUnmount("{B}-1")},
        PipelineCase{"ImageWithoutPackage",
                     Download::ImageWithoutPackage,
                     Checksum::Matching,
                     {},
                     12,
                     "\nInstall failed \n",
                     {{"hdiutil", "attach", "{P}", "-mountpoint", "{B}"}, {"umount", "-f", "{B}"}}},
        PipelineCase{"ImageThatCannotBeMountedIsOpened",
                     Download::ImageWithPackage,
                     Checksum::Matching,
                     [](TestInstallTools& tools) { tools.SetExitStatus("hdiutil", 1); },
                     11,
                     "",
                     {{"hdiutil", "attach", "{P}", "-mountpoint", "{B}"}, {"open", "-W", "{P}"}}}),
    [](const testing::TestParamInfo<PipelineCase>& info) { return std::string(info.param.name); });

class InstallPipelineLogTest : public InstallFixture
{
};

TEST_F(InstallPipelineLogTest, ExtractedTreeAndNoInstallerRun)
{
    // No unzip destination is set here, so the archive is unpacked into the download's own folder,
    // which is dir.
    Installer installer = SingleInstallRecord(Download::GoodZip, Checksum::Matching, false);
    installer.ApplyOutcome(InstallProduct(installer));
    EXPECT_EQ(installer.GetState(), ProductState::InstallComplete);
    EXPECT_EQ(ReadWholeFile(dir.File("Product.app/Contents/Info.plist")), "<plist/>") << "into the archive's folder";
    EXPECT_EQ(ReadWholeFile(dir.File("Product.app/README")), "r");
    // A zip is unpacked in-process, so no external tool is run.
    EXPECT_TRUE(tools.Calls().empty());
}

TEST_F(InstallPipelineLogTest, FailuresAreLogged)
{
    Installer installer = SingleInstallRecord(Download::Package, Checksum::None, false);
    installer.ApplyOutcome(InstallProduct(installer));
    // Level 4 carries the failure messages in the install log. The same record is reused, and each
    // of the three later attempts changes only what the previous check needed.
    EXPECT_TRUE(
        log.Has("install", 4, "No expected checksum for installer " + downloadPath + ". Can't verify installer."));

    installer.SetDownloadInfo("u", "0123456789abcdef0123456789abcdef", downloadPath);
    installer.ApplyOutcome(InstallProduct(installer));
    EXPECT_TRUE(log.Has("install", 4, "Invalid checksum of installer " + downloadPath));

    // The download is replaced with an image that holds no package, and the matching checksum is
    // announced.
    downloadPath = WriteDownload(Download::ImageWithoutPackage, "Product");
    installer.SetDownloadInfo("u", GetFileMd5(downloadPath), downloadPath);
    installer.ApplyOutcome(InstallProduct(installer));
    EXPECT_TRUE(log.Has("install", 4, "Error during install of "));

    // With the disk-image tool failing, the install falls back to opening the dmg itself. That
    // fallback writes a level-1 note and a level-2 "Open installer" line.
    tools.SetExitStatus("hdiutil", 1);
    installer.ApplyOutcome(InstallProduct(installer));
    EXPECT_TRUE(log.Has("install", 1,
                        "\"" + tools.MountPointBase() +
                            "\" has not been mounted. Opening the dmg so that the user can install anyway."));
    EXPECT_TRUE(log.Has("install", 2, "Open installer " + downloadPath));
}

TEST_F(InstallPipelineLogTest, FileSystemErrorEndsTheStep)
{
    // A name longer than the file system allows cannot even be looked up.
    downloadPath = dir.File(std::string(300, 'n') + ".pkg");
    Installer installer;
    installer.SetDownloadInfo("u", "0123456789abcdef0123456789abcdef", downloadPath);
    installer.SetState(ProductState::InstallInProgress);
    installer.ApplyOutcome(InstallProduct(installer));
    EXPECT_EQ(installer.GetState(), ProductState::InstallError);
    // rfind with position 0 serves as a prefix test: it returns 0 only when the text starts with
    // the given string.
    EXPECT_EQ(installer.GetErrorText().rfind("Failed to run installer " + downloadPath + " ", 0), 0u);
    EXPECT_FALSE(installer.IsBusy());
    ASSERT_FALSE(log.Messages().empty());
    EXPECT_EQ(log.Messages().back().rfind("Failed to run installer: ", 0), 0u);
}

// Component records start in the Unknown state and are switched to InstallInProgress. Each test
// adds its components through Add.
class ComponentPipelineTest : public InstallFixture
{
protected:
    void SetUp() override
    {
        record.Init(ProductKey("SKU", ProductTypeSoft), "https://h/Product.pkg", "", dir.File("Product.pkg"), "",
                    ProductState::Unknown, "1.0", "2.0");
        record.SetState(ProductState::InstallInProgress);
    }

    // A downloaded component (state 8) named after its kind, with the hash "force" that makes the install go
    // component by component.
    InstallerComponent& Add(const std::string& kind, Download download, int state = ProductState::InstallerAvailable)
    {
        // The component's file is named after its kind, so kinds must be unique within a test.
        std::string path = WriteDownload(download, kind);
        // The checksum is the real MD5 of the file just written. The "force" hash makes the
        // install handle the record component by component.
        record.AddComponent("https://h/" + kind, GetFileMd5(path), path, "", "force", 0, false, kind, kind, "1.0");
        // The state is written directly into the component list, so the record performs no check
        // on it.
        record.GetComponents().back().state = state;
        return record.GetComponents().back();
    }

    Installer record;
};

TEST_F(ComponentPipelineTest, InOrderUpToTheFirstFailure)
{
    Add("first", Download::Package);
    Add("archive", Download::GoodZip);
    // The third component announces a wrong checksum, so it is the first failure.
    Add("failing", Download::Package).checksum = "0123456789abcdef0123456789abcdef";
    Add("last", Download::Package);
    std::vector<std::string> paths;
    // Paths are collected before the install so the expectations can name each component.
    for (const InstallerComponent& component : record.GetComponents())
        paths.push_back(component.localPath);

    record.ApplyOutcome(InstallProduct(record));

    EXPECT_EQ(record.GetState(), ProductState::InstallError);
    EXPECT_EQ(record.GetErrorText(), "Checksum failed " + paths[2] + "\n");
    std::vector<int> states;
    for (const InstallerComponent& component : record.GetComponents())
        states.push_back(component.state);
    // The first two components reach 11. The failing one stays at 8 and the last is never
    // attempted, also staying at 8.
    EXPECT_EQ(states, (std::vector<int>{11, 11, 8, 8}));
    // Only the first component opens a tool; the archive component is unpacked without one.
    EXPECT_EQ(tools.Calls(), (Calls{{"open", {"-W", paths[0]}}}));
    EXPECT_TRUE(log.Has("install", 4, "Failed to run installer: \"" + paths[2] + "\""));
    EXPECT_FALSE(log.Has("install", 2, "Run " + paths[3] + " "));
    EXPECT_FALSE(record.IsBusy());
}

TEST_F(ComponentPipelineTest, ComponentsNotDownloadedAreSkipped)
{
    // A component that is already UpToDate is not reinstalled.
    Add("current", Download::Package, ProductState::UpToDate);
    Add("downloaded", Download::Package);
    record.ApplyOutcome(InstallProduct(record));
    EXPECT_EQ(record.GetState(), ProductState::InstallComplete);
    EXPECT_EQ(tools.Calls(), (Calls{{"open", {"-W", record.GetComponents()[1].localPath}}}));

    // Every component installed already: nothing is left to install.
    record.GetComponents()[1].state = ProductState::UpToDate;
    record.SetState(ProductState::InstallInProgress);
    record.ApplyOutcome(InstallProduct(record));
    EXPECT_EQ(record.GetState(), ProductState::InstallComplete) << "all skipped";
    EXPECT_EQ(record.GetErrorText(), "");
    // The call list still holds the single call from the first install, so no new tool ran.
    EXPECT_EQ(tools.Calls().size(), 1u);
}

TEST_F(ComponentPipelineTest, AComponentToInstallThatWasNotDownloadedFailsTheInstall)
{
    struct Row
    {
        const char* name;
        std::vector<int> states; // of the components; those in 2 are to be installed but were not downloaded
        std::size_t named;       // the one the error names
    };
    // A component in state 2 gets a missing file. With several in that state, the error names the
    // first, as the first row shows.
    for (const Row& row : {Row{"NothingDownloaded", {ProductState::UpdateNeeded, ProductState::UpdateNeeded}, 0},
                           Row{"OthersDownloaded",
                               {ProductState::UpToDate, ProductState::InstallerAvailable, ProductState::UpdateNeeded},
                               2}})
    {
        SCOPED_TRACE(row.name);
        record.ClearComponents();
        record.SetState(ProductState::InstallInProgress);
        for (std::size_t index = 0; index < row.states.size(); ++index)
            Add(std::string(row.name) + std::to_string(index),
                row.states[index] == ProductState::UpdateNeeded ? Download::Missing : Download::Package,
                row.states[index]);
        record.ApplyOutcome(InstallProduct(record));
        EXPECT_EQ(record.GetState(), ProductState::InstallError);
        EXPECT_EQ(record.GetErrorText(), "Not downloaded " + record.GetComponents()[row.named].localPath + "\n");
        // The recorded calls accumulate across rows, and none is expected from either row. The
        // check for components that were not downloaded therefore runs before any component is
        // installed.
        EXPECT_EQ(tools.Calls(), Calls{}) << "nothing of the update is installed";
    }
}

TEST_F(ComponentPipelineTest, SelectedComponentIsInstalledWhateverItsState)
{
    Add("other", Download::Package);
    Add("chosen", Download::Package, ProductState::UpToDate);
    // The selection is matched against the kind argument given in Add.
    record.SetSelectedComponent("chosen");
    record.ApplyOutcome(InstallProduct(record));
    EXPECT_EQ(record.GetState(), ProductState::InstallComplete);
    EXPECT_EQ(tools.Calls(), (Calls{{"open", {"-W", record.GetComponents()[1].localPath}}}));
    // The component that was not selected keeps its downloaded state, 8.
    EXPECT_EQ(record.GetComponents()[0].state, ProductState::InstallerAvailable);
}

TEST_F(ComponentPipelineTest, SelectionThatMatchesNoKindFails)
{
    Add("other", Download::Package);
    record.SetSelectedComponent("missing");
    record.ApplyOutcome(InstallProduct(record));
    EXPECT_EQ(record.GetState(), ProductState::InstallError);
    EXPECT_EQ(record.GetErrorText(), "No component of kind missing\n");
    EXPECT_TRUE(tools.Calls().empty());
}

TEST_F(ComponentPipelineTest, FailuresOfOneComponent)
{
    struct Row
    {
        const char* name;
        Download download;
        std::function<void(TestInstallTools&)> arrange;
        std::string errorText; // "{P}" stands for the component's path
        int componentState;
        std::string logged;
    };
    // Each row expects the component's state afterwards: 16 for a bad archive and 8 otherwise. It
    // also expects a piece of text that some logged message must contain.
    std::vector<Row> rows = {
        {"missing file", Download::Missing, {}, "File not existing {P}\n", 8, " does not exist"},
        {"bad archive", Download::BadZip, {}, "Unzip failed {P}\n", 16, "Unzip failed for installer {P}"},
        {"image without package", Download::ImageWithoutPackage, {}, "", 8, "Cannot find install file \"\""},
        {"opener that cannot start", Download::Package, [](TestInstallTools& t) { t.Remove("open"); },
         "\nInstall failed {P}\n", 8, "Error during install of \"{P}\""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        record.ClearComponents();
        // The error text is reset because it would otherwise carry over from the previous row.
        record.SetErrorText("");
        record.SetState(ProductState::InstallInProgress);
        if (row.arrange)
            row.arrange(tools);
        InstallerComponent& component = Add("component", row.download);
        // This lets Expand resolve "{P}" to this component's file.
        downloadPath = component.localPath;
        record.ApplyOutcome(InstallProduct(record));
        EXPECT_EQ(record.GetState(), ProductState::InstallError);
        EXPECT_EQ(record.GetErrorText(), Expand(row.errorText));
        EXPECT_EQ(record.GetComponents().back().state, row.componentState);
        bool logged = false;
        // All messages logged since the test began are searched, so a text logged by an earlier
        // row would also match.
        for (const std::string& message : log.Messages())
            logged = logged || message.find(Expand(row.logged)) != std::string::npos;
        EXPECT_TRUE(logged) << Expand(row.logged);
        EXPECT_FALSE(fs::exists(tools.MountPointBase())) << "the image is unmounted";
    }
}
} // namespace
