/*
 * Tests how Installer derives its state from three inputs: the installed version, the server
 * version, and what lies on disk at the installer path. On disk there may be a partial download,
 * or a download plus a .confirm JSON file recording size, checksum and extension. Each case runs
 * Init, seeds a prior state with SetState, then calls UpdateState, and checks the state, the
 * downloaded byte count and whether the confirm file survives. Further tests cover defaults and
 * copying, the choice between installing components and running the full installer, per-component
 * states, and how component downloads are counted as resumable or confirmed.
 */
#include "updatemanager/src/installation/Installer.h"

#include "tests/support/LogRecorder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;
namespace fs = std::filesystem;

// Describes the disk layout Prepare creates before each case; every value except Nothing and
// Folder writes a 1000-byte Setup.dmg.
enum class Disk
{
    Nothing,
    Partial,       // 1000 bytes, no confirm file
    Confirmed,     // 1000 bytes and a confirm file that says so
    WrongConfirm,  // 1000 bytes and a confirm file with another size
    OtherChecksum, // 1000 bytes and a confirm file of that size for a download of another checksum
    Folder,        // a folder where the installer should be
};

// One row: the state forced in with SetState, the installed and server versions given to
// UpdateState, the disk layout, the expected state and downloaded bytes, and whether
// Setup.dmg.confirm still exists afterwards.
struct StateCase
{
    const char* name;
    int startState;
    const char* installed;
    const char* available;
    Disk disk;
    int state;
    std::uint64_t downloadedBytes;
    bool confirmKept;
};

// gtest finds this overload for the parameter type, so a failing case prints its row name instead
// of raw bytes.
void PrintTo(const StateCase& row, std::ostream* out)
{
    *out << row.name;
}

class InstallerStateTest : public testing::TestWithParam<StateCase>
{
protected:
    // Runs before Init, because Init already measures the installer file (InstallerRecordTest
    // reads 1000 bytes right after Init).
    void Prepare(Disk disk)
    {
        if (disk == Disk::Folder)
            std::filesystem::create_directory(installerPath);
        if (disk == Disk::Partial || disk == Disk::Confirmed || disk == Disk::WrongConfirm ||
            disk == Disk::OtherChecksum)
            dir.Write("Setup.dmg", std::string(1000, 'x'));
        // Records size 1000 and checksum "c", the same checksum Init receives, so this confirm
        // file vouches for the download.
        if (disk == Disk::Confirmed)
            dir.Write("Setup.dmg.confirm", R"({"size": "1000", "checksum": "c", "extension": ".dmg"})");
        // The recorded size differs from the 1000 bytes on disk.
        if (disk == Disk::WrongConfirm)
            dir.Write("Setup.dmg.confirm", R"({"size": "999", "checksum": "c", "extension": ".dmg"})");
        // The size matches, but the checksum differs from the one Init receives.
        if (disk == Disk::OtherChecksum)
            dir.Write("Setup.dmg.confirm", R"({"size": "1000", "checksum": "d", "extension": ".dmg"})");
    }

    LogRecorder log{"update_manager debug\n"};
    TempDir dir;
    // Built from dir, so dir must be declared first; members initialize in declaration order.
    std::string installerPath = dir.File("Setup.dmg");
};

TEST_P(InstallerStateTest, DerivesTheStateFromVersionsAndDisk)
{
    const StateCase& row = GetParam();
    Prepare(row.disk);
    Installer installer;
    // The checksum "c" given here is what a confirm file must record to be accepted.
    installer.Init(ProductKey("SKU", "soft"), "https://h/Setup.dmg", "c", installerPath, "", 0, "0.0", "0.0");
    // The rows show that some starting states survive UpdateState while others are replaced by
    // what the versions and disk imply.
    installer.SetState(row.startState);
    installer.UpdateState(row.installed, row.available);
    EXPECT_EQ(installer.GetState(), row.state);
    EXPECT_EQ(installer.GetDownloadedBytes(), row.downloadedBytes);
    // A confirm file that does not match the download is deleted; rows without one expect false.
    EXPECT_EQ(std::filesystem::exists(installerPath + ".confirm"), row.confirmKept);
}

// Worked rows. An empty server version gives Unknown and leaves even a valid confirm file in
// place. An installed version equal to or newer than the server's gives UpToDate, whatever is on
// disk. A 1000-byte file without a valid confirm file counts 1000 downloaded bytes, while a
// confirmed file gives InstallerAvailable with 0 bytes. A folder at the installer path behaves
// like nothing downloaded. With DownloadInProgress kept, the partial file is not counted. The last
// lambda names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerStateTest,
    testing::Values(
        StateCase{"NoServerVersion", 0, "0.0", "", Disk::Confirmed, ProductState::Unknown, 0, true},
        StateCase{"SameVersionIsUpToDate", 0, "2.0", "2.0", Disk::Partial, ProductState::UpToDate, 0, false},
        StateCase{"NewerInstalledIsUpToDate", 5, "3.0", "2.0", Disk::Partial, ProductState::UpToDate, 0, false},
        StateCase{"NothingOnDisk", 0, "0.0", "2.0", Disk::Nothing, ProductState::UpdateNeeded, 0, false},
        StateCase{"PartialIsPaused", 2, "0.0", "2.0", Disk::Partial, ProductState::DownloadPaused, 1000, false},
        StateCase{"PartialStaysInterrupted", 6, "0.0", "2.0", Disk::Partial, ProductState::DownloadInterrupted, 1000,
                  false},
        StateCase{"ConfirmedIsAvailable", 5, "0.0", "2.0", Disk::Confirmed, ProductState::InstallerAvailable, 0, true},
        StateCase{"WrongConfirmIsDeleted", 8, "0.0", "2.0", Disk::WrongConfirm, ProductState::DownloadPaused, 1000,
                  false},
        StateCase{"ConfirmOfAnotherChecksumIsDeleted", 8, "0.0", "2.0", Disk::OtherChecksum,
                  ProductState::DownloadPaused, 1000, false},
        StateCase{"InstallErrorIsKept", 12, "0.0", "2.0", Disk::Nothing, ProductState::InstallError, 0, false},
        StateCase{"DownloadInProgressIsKept", 4, "0.0", "2.0", Disk::Partial, ProductState::DownloadInProgress, 0,
                  false},
        StateCase{"FolderStartsAfresh", 0, "0.0", "2.0", Disk::Folder, ProductState::UpdateNeeded, 0, false}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// After the installer file is deleted, a kept InstallError still reports the 1000 bytes counted at
// Init, not a fresh count from disk.
TEST(InstallerRecordTest, InstallErrorKeepsItsDownloadedBytes)
{
    TempDir dir;
    dir.Write("Setup.dmg", std::string(1000, 'x'));
    Installer installer;
    installer.Init(ProductKey("SKU", "soft"), "u", "c", dir.File("Setup.dmg"), "", 0, "0.0", "2.0");
    ASSERT_EQ(installer.GetDownloadedBytes(), 1000u);
    installer.SetState(ProductState::InstallError);
    std::filesystem::remove(dir.File("Setup.dmg"));
    installer.UpdateState("0.0", "2.0");
    EXPECT_EQ(installer.GetState(), ProductState::InstallError);
    EXPECT_EQ(installer.GetDownloadedBytes(), 1000u);
}

TEST(InstallerRecordTest, DefaultsAndCopies)
{
    Installer installer;
    EXPECT_FALSE(installer.IsValid());
    EXPECT_EQ(installer.GetState(), ProductState::Error);
    EXPECT_EQ(installer.GetProgress(), -1.0);
    installer.Init(ProductKey("SKU", "soft"), "u", "c", "/nowhere/Setup.dmg", "/u", 0, "0.0", "2.0");
    installer.SetBusy(true);
    installer.AddComponent("u", "c", "/nowhere/c", "", "h", 0, false, "kind", "name", "1");
    // Every later check reads the copy, so busy flag, components, confirm path (installer path
    // plus .confirm) and uninstaller path must all survive copy construction.
    Installer copy = installer;
    EXPECT_TRUE(copy.IsValid());
    EXPECT_EQ(copy.GetState(), ProductState::UpdateNeeded);
    EXPECT_TRUE(copy.IsBusy());
    EXPECT_EQ(copy.GetComponents().size(), 1u);
    EXPECT_EQ(copy.GetConfirmFilePath(), "/nowhere/Setup.dmg.confirm");
    EXPECT_EQ(copy.GetUninstallerPath(), "/u");
}

class ComponentInstallTest : public testing::Test
{
protected:
    // Builds an installer of the given product type with one component per pair, named c0, c1 and
    // so on, each stored under that name in dir with checksum md5. The first of each pair is the
    // server hash, the second the installed hash.
    Installer WithComponents(const std::string& type, std::vector<std::pair<std::string, std::string>> hashes,
                             bool silent)
    {
        Installer installer;
        installer.Init(ProductKey("SKU", type), "u", "c", dir.File("Setup.dmg"), "", 0, "0.0", "2.0");
        installer.SetSilent(silent);
        int index = 0;
        for (const auto& [hash, installed] : hashes)
        {
            std::string name = "c" + std::to_string(index++);
            installer.AddComponent("https://h/" + name, "md5", dir.File(name), installed, hash, 0, false, name, name,
                                   "1");
        }
        return installer;
    }

    LogRecorder log{"install debug\n"};
    TempDir dir;
};

TEST_F(ComponentInstallTest, Decision)
{
    struct Row
    {
        const char* name;
        const char* type;
        std::vector<std::pair<std::string, std::string>> hashes; // {server hash, installed hash}
        bool silent;
        bool componentInstall;
    };
    // A server hash of force demands a component install even when not silent. Firmware never
    // installs components. With no components, or all pending, the full installer is used. With at
    // least one component up to date, components are used only when silent. A hash of unused gives
    // the same result as an up-to-date component.
    for (const Row& row :
         {Row{"forcedEvenWhenNotSilent", "soft", {{"force", ""}, {"b", ""}}, false, true},
          Row{"firmwareNever", "firmware", {{"force", ""}}, true, false}, Row{"noComponents", "soft", {}, true, false},
          Row{"allPendingUsesTheInstaller", "soft", {{"a", ""}, {"b", ""}}, true, false},
          Row{"oneUpToDateSilent", "soft", {{"a", "a"}, {"b", ""}}, true, true},
          Row{"oneUpToDateNotSilent", "soft", {{"a", "a"}, {"b", ""}}, false, false},
          Row{"unusedSilent", "soft", {{"unused", ""}, {"b", ""}}, true, true}})
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WithComponents(row.type, row.hashes, row.silent).IsComponentInstall(), row.componentInstall);
    }
}

// IsComponentInstall follows the current silent flag, while UsesComponents reports the mode last
// decided. DecideInstallMode fixes the answer at call time, KeepInstallMode holds it through flag
// changes, and only a fresh decision picks up the new flag.
TEST_F(ComponentInstallTest, TheModeDecidedIsKeptWhateverTheSilentFlagBecomes)
{
    Installer installer = WithComponents("soft", {{"a", "a"}, {"b", ""}}, false);
    EXPECT_FALSE(installer.UsesComponents()) << "the rule, before a decision";
    installer.DecideInstallMode();
    installer.SetSilent(true);
    EXPECT_TRUE(installer.IsComponentInstall());
    EXPECT_FALSE(installer.UsesComponents());
    installer.KeepInstallMode();
    EXPECT_FALSE(installer.UsesComponents());
    installer.DecideInstallMode();
    EXPECT_TRUE(installer.UsesComponents());

    // Without any DecideInstallMode call, UsesComponents stays false even once silent.
    Installer undecided = WithComponents("soft", {{"a", "a"}, {"b", ""}}, false);
    undecided.KeepInstallMode();
    undecided.SetSilent(true);
    EXPECT_FALSE(undecided.UsesComponents());
}

TEST_F(ComponentInstallTest, EmptyDownloadUrlIsReported)
{
    Installer installer = WithComponents("soft", {{"force", ""}}, true);
    // One component with an empty download URL rules out component install even though force would
    // demand it, and it logs an error.
    installer.AddComponent("", "md5", dir.File("x"), "", "h", 0, false, "x", "x", "1");
    EXPECT_FALSE(installer.IsComponentInstall());
    EXPECT_TRUE(log.Has("install", LogLevel::Error, "Some of the components have empty download URL"));
}

TEST_F(ComponentInstallTest, ComponentStates)
{
    Installer installer = WithComponents("soft", {{"", ""}, {"a", "a"}, {"b", "old"}}, false);
    // Recording hash b as installed makes the third component up to date although its installed
    // hash is old.
    installer.AddInstalledComponent("b");
    installer.AddComponent("", "md5", "", "", "z", 0, false, "k", "n", "1");
    std::vector<InstallerComponent>& components = installer.GetComponents();
    for (InstallerComponent& component : components)
        installer.ComputeComponentState(component);
    EXPECT_EQ(components[0].state, ProductState::UpToDate) << "two empty hashes are equal";
    EXPECT_EQ(components[1].state, ProductState::UpToDate);
    EXPECT_EQ(components[2].state, ProductState::UpToDate) << "recorded as installed";
    // The last component, which has neither URL nor path, cannot be judged.
    EXPECT_EQ(components[3].state, ProductState::Unknown);
}

TEST_F(ComponentInstallTest, AComponentAnInstallInstalledCountsAsInstalledAsTheFileItWas)
{
    struct Row
    {
        const char* name;
        std::string checksum; // of both components when they are offered again
        int state;            // theirs then
    };
    for (const Row& row : {Row{"SameFiles", "md5", ProductState::UpToDate},
                           Row{"NewFilesOfTheSameHashes", "md5-new", ProductState::UpdateNeeded}})
    {
        SCOPED_TRACE(row.name);
        // "force" stands for no version: a new file of it is a new version all the same.
        Installer installer = WithComponents("soft", {{"force", ""}, {"b", ""}}, true);
        InstallOutcome installed{ProductState::InstallComplete, ""};
        installed.componentStates = {ProductState::InstallComplete, ProductState::InstallComplete};
        // Both components reported InstallComplete are recorded as installed together with the
        // files they came from.
        installer.ApplyOutcome(installed);
        installer.ClearComponents();
        // The same hashes offered again count as up to date only when the checksum also matches,
        // so a new file under the same hash is an update.
        for (const std::string& hash : {std::string("force"), std::string("b")})
            installer.AddComponent("https://h/" + hash, row.checksum, dir.File(hash), "", hash, 0, false, hash, hash,
                                   "1");
        for (const InstallerComponent& component : installer.GetComponents())
            EXPECT_EQ(component.state, row.state) << component.hash;
    }
}

TEST_F(ComponentInstallTest, PartialComponentDownloadIsResumable)
{
    // Partial files of 300 and 200 bytes at the component paths add up to 500 downloaded bytes and
    // a paused download.
    Installer installer = WithComponents("soft", {{"force", ""}, {"b", ""}}, true);
    dir.Write("c0", std::string(300, 'x'));
    dir.Write("c1", std::string(200, 'x'));
    installer.UpdateState("0.0", "2.0");
    EXPECT_EQ(installer.GetState(), ProductState::DownloadPaused);
    EXPECT_EQ(installer.GetDownloadedBytes(), 500u);
}

// A component counts as downloaded only when its confirm file records both its file's size and the
// checksum md5. Its bytes then drop out of the downloaded count; for example, with only c0
// confirmed, 200 bytes remain and the download is paused.
TEST_F(ComponentInstallTest, ConfirmFilesOfComponentsVouchForTheirDownloads)
{
    struct Row
    {
        const char* name;
        std::vector<std::size_t> confirmedSizes; // per component: the size its confirm file records, 0 for none
        std::string secondChecksum;              // the checksum the second component's confirm file records
        int state;
        std::uint64_t downloadedBytes;
        std::vector<int> componentStates;
    };
    // The components' checksums are "md5".
    for (const Row& row :
         {Row{"AllConfirmed", {300, 200}, "md5", ProductState::InstallerAvailable, 0, {8, 8}},
          Row{"OneConfirmed", {300, 0}, "md5", ProductState::DownloadPaused, 200, {8, 2}},
          Row{"ConfirmOfAnotherSize", {300, 199}, "md5", ProductState::DownloadPaused, 200, {8, 2}},
          Row{"ConfirmOfAnotherChecksum", {300, 200}, "other", ProductState::DownloadPaused, 200, {8, 2}}})
    {
        SCOPED_TRACE(row.name);
        Installer installer = WithComponents("soft", {{"force", ""}, {"b", ""}}, true);
        for (std::size_t index = 0; index < row.confirmedSizes.size(); ++index)
        {
            std::string name = "c" + std::to_string(index);
            dir.Write(name, std::string(index == 0 ? 300 : 200, 'x'));
            // Rows share the fixture's folder, so a confirm file left by the previous row is
            // removed first.
            fs::remove(dir.File(name + ".confirm"));
            if (row.confirmedSizes[index] > 0)
                dir.Write(name + ".confirm", R"({"size": ")" + std::to_string(row.confirmedSizes[index]) +
                                                 R"(", "checksum": ")" + (index == 0 ? "md5" : row.secondChecksum) +
                                                 R"(", "extension": ".zip"})");
        }
        installer.UpdateState("0.0", "2.0");
        EXPECT_EQ(installer.GetState(), row.state);
        EXPECT_EQ(installer.GetDownloadedBytes(), row.downloadedBytes);
        std::vector<int> states;
        for (const InstallerComponent& component : installer.GetComponents())
            states.push_back(component.state);
        EXPECT_EQ(states, row.componentStates);
    }
}

TEST_F(ComponentInstallTest, ComponentWithoutAddressIsNotResumable)
{
    // The added component has no local path, so the download cannot be resumed and the state falls
    // back to UpdateNeeded, yet c0's 300 bytes are still counted.
    Installer installer = WithComponents("soft", {{"force", ""}}, true);
    installer.AddComponent("https://h/none", "md5", "", "", "h", 0, false, "k", "n", "1");
    dir.Write("c0", std::string(300, 'x'));
    installer.UpdateState("0.0", "2.0");
    EXPECT_EQ(installer.GetState(), ProductState::UpdateNeeded);
    EXPECT_EQ(installer.GetDownloadedBytes(), 300u);
}
} // namespace
