/*
 * Checks what the update manager computes locally when a product is registered or refreshed, once
 * over HTTP and once over HTTPS. It covers the installer state chosen from files already in the
 * download folder, the download path taken from the last segment of a link, component hashes read
 * from info files, and the deletion of downloads no longer offered. It also covers aliases,
 * refresh of unknown or scanner-only keys, listener re-entry and logging. A fixture server
 * publishes resource entries that registration queries. DownloadPathTest checks GetDownloadPath on
 * its own.
 */
#include "tests/updatemanager/manager/UpdateManagerFixture.h"

#include "basictools/Resources.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;

// This matches the checksum the offered entry is expected to carry, so confirm files written with
// the default agree with the offer.
const std::string kChecksum = "0123456789abcdef0123456789abcdef";

class LocalDataTest : public UpdateManagerTest
{
protected:
    // The server names A with version 2.0 and a download link ending in `fileName`.
    std::string Offer(const std::string& fileName, const std::string& extra = "")
    {
        std::string link = server->FileUrl(fileName);
        server->AddResourceEntry("soft", "A", Entry("A", "2.0", link, extra));
        return link;
    }

    std::string InDownloads(const std::string& name) const
    {
        return (std::filesystem::path(downloads) / name).string();
    }

    // A confirmed download is one of `checksum`.
    void WriteDownload(const std::string& name, std::size_t size, bool confirmed,
                       const std::string& checksum = kChecksum)
    {
        // Owner-only mode matters here: a download folder that others can write to is refused, as
        // UnsafeDownloadFolderGivesNoDownloadPath shows.
        std::filesystem::create_directory(downloads);
        std::filesystem::permissions(downloads, std::filesystem::perms::owner_all);
        dir.Write("downloads/" + name, std::string(size, 'x'));
        // The confirm file records the size as a string, the checksum and the extension. With it
        // the download counts as complete; without it the download is only partial.
        if (confirmed)
            dir.Write("downloads/" + name + ".confirm", R"({"size": ")" + std::to_string(size) + R"(", "checksum": ")" +
                                                            checksum + R"(", "extension": ".dmg"})");
    }
};

TEST_P(LocalDataTest, AnswerGivesUpdateNeededWithItsDownloadPath)
{
    std::string link = Offer("Setup.dmg");
    EventLog events;
    events.SubscribeTo(*manager);
    manager->AddProduct(Product("A"));

    const Installer& installer = Info("A").installer;
    EXPECT_TRUE(installer.IsValid());
    EXPECT_EQ(installer.GetState(), ProductState::UpdateNeeded);
    EXPECT_EQ(installer.GetDownloadUrl(), link);
    EXPECT_EQ(installer.GetExpectedChecksum(), kChecksum);
    EXPECT_EQ(installer.GetInstallerPath(), InDownloads("Setup.dmg"));
    EXPECT_EQ(installer.GetProductKey(), ProductKey("A", "soft"));
    // Registration sends the product's change event before the list event.
    EXPECT_EQ(events.events, (std::vector<std::string>{"changed A/soft", "list"}));
    // The folder did not exist before registration, so the manager created it, and with owner-only
    // permissions.
    EXPECT_EQ(std::filesystem::status(downloads).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

struct DiskCase
{
    const char* name;
    std::size_t size; // 0: nothing on disk
    bool confirmed;
    int state;
    std::uint64_t downloadedBytes;
};

TEST_P(LocalDataTest, FilesOnDiskDecideTheState)
{
    // With no file, the product needs an update. A partial file pauses the download and reports
    // its size as the downloaded bytes. A confirmed file makes the installer available and reports
    // 0 downloaded bytes.
    for (const DiskCase& row : {DiskCase{"Nothing", 0, false, ProductState::UpdateNeeded, 0},
                                DiskCase{"Partial", 1000, false, ProductState::DownloadPaused, 1000},
                                DiskCase{"Confirmed", 1000, true, ProductState::InstallerAvailable, 0}})
    {
        SCOPED_TRACE(row.name);
        std::string name = std::string(row.name) + ".dmg";
        server->AddResourceEntry("soft", row.name, Entry(row.name, "2.0", server->FileUrl(name)));
        if (row.size > 0)
            WriteDownload(name, row.size, row.confirmed);
        manager->AddProduct(Product(row.name));
        EXPECT_EQ(Info(row.name).installer.GetState(), row.state);
        EXPECT_EQ(Info(row.name).installer.GetDownloadedBytes(), row.downloadedBytes);
    }
}

TEST_P(LocalDataTest, ReRegistrationKeepsOneEntryAndItsRecord)
{
    Offer("Setup.dmg");
    manager->AddProduct(Product("A"));
    const ProductInfo* first = &Info("A");
    EventLog events;
    events.SubscribeTo(*manager);

    // Registering again with installed version 2.0, equal to the offered version, updates the same
    // entry in place. The address stays the same, there is one product, the state is UpToDate, and
    // only the list event is sent.
    manager->AddProduct(ProductDescription(ProductKey("A", "soft"), "", "2.0", ""));
    EXPECT_EQ(manager->GetProducts().size(), 1u);
    EXPECT_EQ(&Info("A"), first);
    EXPECT_EQ(Info("A").description.installedVersion, "2.0");
    EXPECT_EQ(Info("A").installer.GetState(), ProductState::UpToDate);
    EXPECT_EQ(events.events, std::vector<std::string>{"list"});
}

struct KeptStateCase
{
    const char* name;
    bool confirmed; // the first download lies complete on disk (8), else partial (5)
    bool takesNewLink;
};

TEST_P(LocalDataTest, DownloadInfoIsKeptWhileADownloadIsUnderWay)
{
    // Paused: a partial download ties the entry to its old link and file, so the 2.1 offer is
    // ignored. Available: a finished download does not, so the new link and file are taken, and
    // because -2.dmg is not on disk the state falls back to UpdateNeeded.
    for (const KeptStateCase& row : {KeptStateCase{"Paused", false, false}, KeptStateCase{"Available", true, true}})
    {
        SCOPED_TRACE(row.name);
        std::string sku = row.name;
        std::string oldLink = server->FileUrl(sku + "-1.dmg");
        std::string newLink = server->FileUrl(sku + "-2.dmg");
        server->AddResourceEntry("soft", sku, Entry(sku, "2.0", oldLink));
        WriteDownload(sku + "-1.dmg", 1000, row.confirmed);
        manager->AddProduct(Product(sku));
        ASSERT_EQ(Info(sku).installer.GetState(),
                  row.confirmed ? ProductState::InstallerAvailable : ProductState::DownloadPaused);

        server->AddResourceEntry("soft", sku, Entry(sku, "2.1", newLink));
        manager->AddProduct(Product(sku));
        const Installer& installer = Info(sku).installer;
        EXPECT_EQ(installer.GetDownloadUrl(), row.takesNewLink ? newLink : oldLink);
        EXPECT_EQ(installer.GetInstallerPath(), InDownloads(sku + (row.takesNewLink ? "-2.dmg" : "-1.dmg")));
        EXPECT_EQ(installer.GetState(), row.takesNewLink ? ProductState::UpdateNeeded : ProductState::DownloadPaused);
    }
}

TEST_P(LocalDataTest, InstalledComponentsAreReadBesideTheProductThenInTheSharedFolder)
{
    Offer("Setup.dmg", R"(, "components": [
        {"name": "Core", "kind": "core", "hash": "h1", "checksum": "c1", "size": 10, "permalink": "https://h/core.zip"},
        {"name": "Effects", "kind": "fx", "hash": "h2", "checksum": "c2", "size": 20, "permalink": "https://h/fx.zip"},
        {"name": "Extra", "kind": "extra", "hash": "h3", "checksum": "c3", "size": 30, "permalink": "https://h/x.zip"}
    ])");
    // The trailing CR is dropped, so this file beside the product matches h1 and hides the shared
    // core.info with its other hash.
    dir.Write("Prefs/Tone Bench/Install/core.info", "1.0\nh1\r\n");
    dir.Write("ProgramData/Brivane/Shared/Install/core.info", "1.0\nother\n");
    dir.Write("ProgramData/Brivane/Shared/Install/fx.info", "2.0\nh2\n");
    ProductDescription local = Product("A");
    // With the trailing slash, the folder itself holds Install, so the beside files are looked up
    // in Prefs/Tone Bench/Install.
    local.prefsPath = dir.File("Prefs/Tone Bench/");
    manager->AddProduct(local);

    const std::vector<InstallerComponent>& components = Info("A").installer.GetComponents();
    ASSERT_EQ(components.size(), 3u);
    EXPECT_EQ(components[0].installedHash, "h1");
    EXPECT_FALSE(components[0].sharedComponent);
    EXPECT_EQ(components[0].state, ProductState::UpToDate);
    // fx has no file beside the product, so the shared one is read, and its hash equals the
    // offered h2.
    EXPECT_EQ(components[1].installedHash, "h2");
    EXPECT_TRUE(components[1].sharedComponent);
    EXPECT_EQ(components[1].state, ProductState::UpToDate);
    EXPECT_EQ(components[2].installedHash, "");
    EXPECT_FALSE(components[2].sharedComponent);
    EXPECT_EQ(components[2].state, ProductState::UpdateNeeded);
    // A component still to be fetched gets its local path from the last segment of its permalink,
    // inside the download folder.
    EXPECT_EQ(components[2].localPath, InDownloads("x.zip"));
    EXPECT_EQ(components[2].downloadUrl, "https://h/x.zip");
    EXPECT_EQ(components[2].checksum, "c3");
    EXPECT_EQ(components[2].kind, "extra");
    EXPECT_EQ(components[2].name, "Extra");
}

TEST_P(LocalDataTest, DownloadsOfComponentsNoLongerOfferedAreDeleted)
{
    const std::string core =
        R"({"name": "Core", "kind": "core", "hash": "h1", "checksum": "c1", "size": 10, "permalink": "https://h/core.zip"})";
    const std::string effects =
        R"({"name": "Effects", "kind": "fx", "hash": "h2", "checksum": "c2", "size": 20, "permalink": "https://h/fx.zip"})";
    Offer("Setup.dmg", R"(, "components": [)" + core + ", " + effects + "]");
    WriteDownload("core.zip", 10, true, "c1");
    WriteDownload("fx.zip", 20, true, "c2");
    manager->AddProduct(Product("A"));
    ASSERT_EQ(Info("A").installer.GetComponents().size(), 2u);

    // The second offer drops fx, so registering again deletes fx's download and confirm file and
    // leaves core's.
    Offer("Setup.dmg", R"(, "components": [)" + core + "]");
    manager->AddProduct(Product("A"));
    ASSERT_EQ(Info("A").installer.GetComponents().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(InDownloads("core.zip")));
    EXPECT_TRUE(std::filesystem::exists(InDownloads("core.zip.confirm")));
    EXPECT_FALSE(std::filesystem::exists(InDownloads("fx.zip")));
    EXPECT_FALSE(std::filesystem::exists(InDownloads("fx.zip.confirm")));
}

TEST_P(LocalDataTest, OnlyTheRegisteredEntryIsComputedButEveryProductIsLogged)
{
    server->AddResourceEntry("soft", "B", Entry("B", "2.0", server->FileUrl("B.dmg")));
    Offer("Setup.dmg");
    manager->AddProduct(Product("B"));
    // This file is written after B was registered. Registering A recomputes only A, so B stays
    // UpdateNeeded, yet the debug dump below still lists B.
    WriteDownload("B.dmg", 1000, false);
    manager->AddProduct(Product("A"));
    EXPECT_EQ(Info("B").installer.GetState(), ProductState::UpdateNeeded);

    EXPECT_TRUE(log.Has("update_manager", LogLevel::Debug, "  Local computed data:"));
    EXPECT_TRUE(log.Has("update_manager", LogLevel::Debug,
                        "Data for Tone Bench:\n  URL:            " + server->FileUrl("B.dmg") +
                            "\n  SKU:            B\n  Type:           soft\n  Local version:  0.0"
                            "\n  Latest Version: 2.0\n  Installer File: " +
                            InDownloads("B.dmg") + "\n  Status:         update needed"));
    EXPECT_TRUE(log.Has("update_manager", LogLevel::Info, " Getting descriptions for all products"));
    bool timed = false;
    // The duration varies, so only the message's prefix and its " ms" suffix are matched.
    for (const std::string& message : log.Messages())
        timed |= message.rfind("ProcessProductInfo : ", 0) == 0 && message.size() > 3 &&
                 message.compare(message.size() - 3, 3, " ms") == 0;
    EXPECT_TRUE(timed);
}

TEST_P(LocalDataTest, ListenerMayCallBackIntoTheManager)
{
    Offer("Setup.dmg");
    struct Reader : Brivane::IEventListener<ProductChangedEvent>
    {
        void OnEvent(const ProductChangedEvent& event) override
        {
            if (event.product.key != "A")
                return;
            // Inside the change event, A's info already holds the computed state, and the handler
            // may register another product.
            state = manager->GetProductInfo(event.product).installer.GetState();
            manager->AddProduct(Product("LATE"));
        }
        UpdateManager* manager = nullptr;
        int state = -1;
    } reader;
    reader.manager = manager.get();
    // Unsubscribing before reader leaves scope keeps later events from reaching a destroyed
    // listener.
    manager->Subscribe(&reader);
    manager->AddProduct(Product("A"));
    manager->Unsubscribe(&reader);
    EXPECT_EQ(reader.state, ProductState::UpdateNeeded);
    // The two products are A and LATE, the one registered from inside the handler.
    EXPECT_EQ(manager->GetProducts().size(), 2u);
}

TEST_P(LocalDataTest, RefreshFollowsAnAliasAndRefusesAnUnknownKey)
{
    Offer("Setup.dmg");
    manager->AddProduct(Product("A"));
    manager->AddAlias(ProductKey("OLD", "soft"), ProductKey("A", "soft"));
    // The alias resolves to the very same entry, while a known name with an unregistered type
    // throws out_of_range.
    EXPECT_EQ(&manager->GetProductInfo(ProductKey("OLD", "soft")), &Info("A"));
    EXPECT_THROW(manager->GetProductInfo(ProductKey("A", "firmware")), std::out_of_range);

    ASSERT_TRUE(manager->RefreshProduct(ProductKey("OLD", "soft")));
    // Refreshing through the alias repeats the query for A, the alias's target.
    EXPECT_EQ(Targets(), (std::vector<std::string>{"/api/resources/soft/A/mac/latest?architecture=intel",
                                                   "/api/resources/soft/A/mac/latest?architecture=intel"}));
    std::size_t lines = log.Lines().size();
    // An unknown key is refused without a log line or a request, so the server still holds only
    // the two queries.
    EXPECT_FALSE(manager->RefreshProduct(ProductKey("NONE", "soft")));
    EXPECT_EQ(log.Lines().size(), lines);
    EXPECT_EQ(server->Requests().size(), 2u);
}

TEST_P(LocalDataTest, RefreshRegistersAProductOnlyTheScannerKnows)
{
    std::string definition = dir.Write("scanner.json", R"({"scanner": [{"sku": "SC-1", "name": "Scanned"}]})");
    // A new manager reads the scanner definition and needs its download root set again.
    manager = std::make_unique<UpdateManager>(definition, server->BaseUrl(), "mac", 0, UpdateManager::Parameters{});
    manager->SetDownloadRoot(downloads);
    // SC-1 was never added. The refresh registers it from the scanner entry, with the scanner's
    // name and as not installed.
    ASSERT_TRUE(manager->RefreshProduct(ProductKey("SC-1", "soft")));
    EXPECT_EQ(Info("SC-1").description.name, "Scanned");
    EXPECT_EQ(Info("SC-1").description.installedVersion, NotInstalledVersion);
    EXPECT_TRUE(Info("SC-1").installer.IsValid());
    EXPECT_EQ(Targets(), std::vector<std::string>{"/api/resources/soft/SC-1/mac/latest?architecture=intel"});
}

TEST_P(LocalDataTest, LifetimeIsLogged)
{
    // Destroying the manager must log its termination after the initialization logged at
    // construction.
    manager.reset();
    EXPECT_TRUE(log.Has("update_manager", LogLevel::Info, " Initialize UpdateManager"));
    EXPECT_TRUE(log.Has("update_manager", LogLevel::Info, " Terminate UpdateManager"));
}

TEST_P(LocalDataTest, UnsafeDownloadFolderGivesNoDownloadPath)
{
    std::filesystem::create_directory(downloads);
    // perms::all gives mode 0777, which the error message reports. The state is still computed,
    // only without an installer path.
    std::filesystem::permissions(downloads, std::filesystem::perms::all);
    Offer("Setup.dmg");
    manager->AddProduct(Product("A"));
    EXPECT_EQ(Info("A").installer.GetInstallerPath(), "");
    EXPECT_EQ(Info("A").installer.GetState(), ProductState::UpdateNeeded);
    EXPECT_TRUE(
        log.Has("update_manager", LogLevel::Error,
                "No download folder " + downloads + ": " + downloads + " can be written by others (mode 0777)"));

    std::filesystem::remove(downloads);
    // A download root that is a link to a folder is refused as well.
    std::filesystem::create_directory_symlink(dir.Path(), downloads);
    EXPECT_EQ(manager->GetDownloadPath("https://h/Setup.dmg"), "");
}

TEST_P(LocalDataTest, DownloadRootOfAnotherUserGivesAFolderOfOurOwnBesideIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give the download root to another user";
    std::filesystem::create_directory(downloads);
    std::filesystem::permissions(downloads, std::filesystem::perms::owner_all);
    // Hands the download root to another user and group.
    ASSERT_EQ(chown(downloads.c_str(), 65534, 65534), 0);
    Offer("Setup.dmg");
    manager->AddProduct(Product("A"));
    // The fallback folder is the root's path with "-" and the effective user id appended.
    const std::string ours = downloads + "-" + std::to_string(geteuid());
    EXPECT_EQ(Info("A").installer.GetInstallerPath(), ours + "/Setup.dmg");
    EXPECT_EQ(std::filesystem::status(ours).permissions() & std::filesystem::perms::mask,
              std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::is_empty(downloads)) << "nothing goes into the other user's folder";
}

INSTANTIATE_TEST_SUITE_P(Schemes, LocalDataTest, testing::Values(Scheme::Http, Scheme::Https),
                         [](const testing::TestParamInfo<Scheme>& info) { return SchemeName(info.param); });

struct DownloadPathCase
{
    const char* name;
    std::string url;
    std::string fileName; // "" when refused
};

// Lets gtest print a case by its name.
void PrintTo(const DownloadPathCase& row, std::ostream* out)
{
    *out << row.name;
}

class DownloadPathTest : public testing::TestWithParam<DownloadPathCase>
{
protected:
    const TestCertificates& certificates = TrustedCertificates();
    LogRecorder log{"update_manager debug\n"};
    TempDir dir;
    // GetDownloadPath is tested here without any server, from the URL and the download root alone.
    UpdateManager manager{"", "https://127.0.0.1:1", "mac", 0, {}};
};

TEST_P(DownloadPathTest, LastSegmentOfTheUrlNamesTheFile)
{
    const DownloadPathCase& row = GetParam();
    manager.SetDownloadRoot(dir.File("downloads"));
    std::size_t before = log.Messages().size();
    std::string path = manager.GetDownloadPath(row.url);
    bool logged = log.Messages().size() > before;
    // A refused URL gives an empty path and a log message, except the empty URL, which is refused
    // silently.
    if (row.fileName.empty())
    {
        EXPECT_EQ(path, "");
        EXPECT_EQ(logged, !row.url.empty());
    }
    else
    {
        EXPECT_EQ(path, dir.File("downloads") + "/" + row.fileName);
        EXPECT_FALSE(logged);
    }
}

// The query stays part of the file name. A lone ".", "..", an empty last segment and control
// characters such as LF and DEL are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadPathTest,
    testing::Values(DownloadPathCase{"Link", "https://h/a/file.dmg", "file.dmg"},
                    DownloadPathCase{"BareName", "file.dmg", "file.dmg"},
                    DownloadPathCase{"QueryStays", "https://h/file.dmg?x=1&y=2", "file.dmg?x=1&y=2"},
                    DownloadPathCase{"EmptyUrl", "", ""}, DownloadPathCase{"EmptyName", "https://h/", ""},
                    DownloadPathCase{"Dot", "https://h/.", ""}, DownloadPathCase{"DotDot", "https://h/..", ""},
                    DownloadPathCase{"BareDotDot", "..", ""}, DownloadPathCase{"LineFeed", "https://h/a\nb.dmg", ""},
                    DownloadPathCase{"Delete", "https://h/a\x7f.dmg", ""}),
    [](const testing::TestParamInfo<DownloadPathCase>& info) { return std::string(info.param.name); });
} // namespace
