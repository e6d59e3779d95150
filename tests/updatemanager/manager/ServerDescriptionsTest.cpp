/*
 * Tests AddResourceServerInfo, which copies one resources answer entry into a registered
 * ProductInfo when the entry's product_id or product_sku matches the product's key. It returns
 * false with a single "Parse error" message on the first bad field and keeps the fields read
 * before that point. It also writes release notes as an HTML file under the temp folder of the
 * Resources singleton and records a file URL to it, so those tests point that singleton at a
 * temporary folder and destroy it afterwards. MakeResourcesUrl, stlutils::join and
 * GetSystemVersion are also covered, the last through test hooks for the reported OS version and
 * the property-list path. Every entry variant is built by editing the one complete sample entry.
 */
#include "updatemanager/src/manager/ServerDescriptions.h"

#include "basictools/Resources.h"
#include "platform/SystemInfo.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempDir.h"

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;
using boost::property_tree::ptree;

// read_json throws on malformed text, so a broken literal in a test fails that test instead of
// yielding an empty tree.
ptree Json(const std::string& text)
{
    std::istringstream in(text);
    ptree tree;
    boost::property_tree::read_json(in, tree);
    return tree;
}

// A complete answer entry as the resources server sends it.
ptree Entry()
{
    return Json(
        R"({"product_sku": "BRV-1", "product_id": 1234, "name": "Tone Bench", "permalink": "https://h/Setup.dmg",
               "version": "2.1.3", "size": 1000, "checksum": "0123456789abcdef0123456789abcdef",
               "links": {"product_page": {"href": "https://h/page"}, "faq_page": {"href": "https://h/faq"},
                         "buy": {"href": "https://h/buy"}, "product_resources": {"href": "https://h/res"}},
               "platform_min_version": "10.13", "platform_max_version": "14.0", "platform_display_version": "macOS 11",
               "params": {"channel": "stable", "flags": {"a": 1}}})");
}

// put stores the value as text even for numbers such as a size, so the reader must convert it
// back; this is how the oversized sizes and the "beta" version reach it.
ptree EntryWith(const std::string& key, const std::string& value)
{
    ptree entry = Entry();
    entry.put(key, value);
    return entry;
}

// The erase comes first because add_child always adds another child and never replaces one, which
// would leave two nodes with the same key.
ptree EntryWithObject(const std::string& key)
{
    ptree entry = Entry();
    entry.erase(key);
    entry.add_child(key, Json(R"({"href": "https://h/Setup.dmg"})"));
    return entry;
}

ptree EntryWithout(const std::string& key)
{
    ptree entry = Entry();
    entry.erase(key);
    return entry;
}

// The sample entry has no components, so this adds the only "components" child.
ptree EntryWithComponents(const std::string& components)
{
    ptree entry = Entry();
    entry.add_child("components", Json(components));
    return entry;
}

// A soft product known only locally, with version "0.0" and an optional name; its server part is
// empty until an entry is applied.
ProductInfo Registered(const std::string& key, const std::string& name = "")
{
    ProductInfo entry;
    entry.description = ProductDescription(ProductKey(key, "soft"), name, "0.0", "");
    return entry;
}

class ServerDescriptionsTest : public testing::Test
{
protected:
    LogRecorder log{"description debug\n"};
};

// Because the registered name is empty, the entry's name is copied in. majorVersion is the leading
// number of "2.1.3", which is 2. With no properties the product is not 64-bit-only, and with no
// notes the release-notes URL stays empty.
TEST_F(ServerDescriptionsTest, ReadsEveryField)
{
    ProductInfo entry = Registered("BRV-1");
    ASSERT_TRUE(AddResourceServerInfo(entry, Entry()));
    const ServerProductInfo& server = entry.server;
    EXPECT_EQ(entry.description.name, "Tone Bench");
    EXPECT_EQ(server.productSku, "BRV-1");
    EXPECT_EQ(server.permalink, "https://h/Setup.dmg");
    EXPECT_EQ(server.version, "2.1.3");
    EXPECT_EQ(server.majorVersion, 2);
    EXPECT_EQ(server.size, 1000u);
    EXPECT_EQ(server.checksum, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(server.productPageLink, "https://h/page");
    EXPECT_EQ(server.faqLink, "https://h/faq");
    EXPECT_EQ(server.buyLink, "https://h/buy");
    EXPECT_EQ(server.resourcesLink, "https://h/res");
    EXPECT_EQ(server.platformMinVersion, "10.13");
    EXPECT_EQ(server.platformMaxVersion, "14.0");
    EXPECT_EQ(server.platformDisplayVersion, "macOS 11");
    EXPECT_FALSE(server.is64BitOnly);
    EXPECT_EQ(server.params.get<std::string>("flags.a"), "1");
    EXPECT_TRUE(server.components.empty());
    EXPECT_EQ(server.releaseNotesUrl, "");
}

// Both sizes are above the largest signed 64-bit value. Each is logged and stored as 0, yet the
// entry is still accepted. The largest signed 64-bit value itself is kept as it is.
TEST_F(ServerDescriptionsTest, ASizeBeyondAFileSizeIsUnknown)
{
    for (const char* size : {"9223372036854775808", "18446744073709551615"})
    {
        SCOPED_TRACE(size);
        ProductInfo entry = Registered("BRV-1");
        ASSERT_TRUE(AddResourceServerInfo(entry, EntryWith("size", size)));
        EXPECT_EQ(entry.server.size, 0u);
        EXPECT_TRUE(log.Has("description", LogLevel::Error,
                            std::string("AddResourceServerInfoThe size ") + size +
                                " is larger than a file can be: the size is taken as unknown"));
    }
    ProductInfo entry = Registered("BRV-1");
    ASSERT_TRUE(AddResourceServerInfo(entry, EntryWith("size", "9223372036854775807")));
    EXPECT_EQ(entry.server.size, 9223372036854775807u);
}

// The key "1234" matches the entry's product_id rather than its SKU, and a name the product
// already has is not overwritten.
TEST_F(ServerDescriptionsTest, MatchesByProductIdAndKeepsAGivenName)
{
    ProductInfo entry = Registered("1234", "Local name");
    EXPECT_TRUE(AddResourceServerInfo(entry, Entry()));
    EXPECT_EQ(entry.description.name, "Local name");
}

// A key that matches neither product_id nor SKU returns false, stores nothing and logs nothing.
TEST_F(ServerDescriptionsTest, OtherProductLeavesTheEntryAlone)
{
    ProductInfo entry = Registered("OTHER");
    EXPECT_FALSE(AddResourceServerInfo(entry, Entry()));
    EXPECT_EQ(entry.server.version, "");
    EXPECT_TRUE(log.Lines().empty());
}

// The property tree's own text for a value that does not convert to an unsigned 64-bit number.
std::string TreeConversionError()
{
    try
    {
        ptree value("12a");
        value.get_value<std::uint64_t>();
    }
    catch (const boost::property_tree::ptree_bad_data& error)
    {
        return error.what();
    }
    return "no error";
}

struct FailureCase
{
    const char* name;
    ptree entry;
    std::string message;
    bool topLevelStored; // whether the fields before the components were stored
};

// gtest finds this overload and prints only the row name, instead of dumping the whole tree when a
// case fails.
void PrintTo(const FailureCase& row, std::ostream* out)
{
    *out << row.name;
}

class ServerDescriptionsFailureTest : public testing::TestWithParam<FailureCase>
{
protected:
    LogRecorder log{"description debug\n"};
};

// Exactly one message is allowed per failure. The permalink check shows where the failure happens
// relative to storing: missing required fields and invalid release notes fail before anything is
// stored. Component problems and a version with no leading number fail after the permalink is
// kept.
TEST_P(ServerDescriptionsFailureTest, IsLoggedAndStoresWhatCameBefore)
{
    const FailureCase& row = GetParam();
    ProductInfo entry = Registered("BRV-1");
    EXPECT_FALSE(AddResourceServerInfo(entry, row.entry));
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0], "AddResourceServerInfoParse error: " + row.message);
    EXPECT_EQ(entry.server.permalink, row.topLevelStored ? "https://h/Setup.dmg" : "");
}

// NoPageAndNoSiteLink fails on resources_site_link because the reader falls back to it when links
// is missing. "stoi" is the message of the exception std::stoi throws for "beta".
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerDescriptionsFailureTest,
    testing::Values(
        FailureCase{"NoSku", EntryWithout("product_sku"), "No such node (product_sku)", false},
        FailureCase{"NoPermalink", EntryWithout("permalink"), "No such node (permalink)", false},
        FailureCase{"PermalinkIsAnObject", EntryWithObject("permalink"), "permalink is not a text", false},
        FailureCase{"ComponentPermalinkIsAnObject",
                    EntryWithComponents(R"([{"name": "Core", "checksum": "c1", "kind": "core", "hash": "h1",
                                             "size": 1, "permalink": {"href": "https://h/core.zip"}}])"),
                    "permalink of the component Core is not a text", true},
        FailureCase{"NoVersion", EntryWithout("version"), "No such node (version)", false},
        FailureCase{"NoPageAndNoSiteLink", EntryWithout("links"), "No such node (resources_site_link)", false},
        FailureCase{"ComponentSizeNotANumber",
                    EntryWithComponents(R"([{"name": "Core", "checksum": "c1", "kind": "core", "hash": "h1",
                                             "size": "12a", "permalink": "https://h/core.zip"}])"),
                    TreeConversionError(), true},
        FailureCase{"ComponentSizeNegative",
                    EntryWithComponents(R"([{"name": "Core", "checksum": "c1", "kind": "core", "hash": "h1",
                                             "size": "-5", "permalink": "https://h/core.zip"}])"),
                    TreeConversionError(), true},
        FailureCase{"ComponentSizeBeyondAFileSize",
                    EntryWithComponents(R"([{"name": "Core", "checksum": "c1", "kind": "core", "hash": "h1",
                                             "size": 9223372036854775808, "permalink": "https://h/core.zip"}])"),
                    "the size 9223372036854775808 of the component Core is larger than a file can be", true},
        FailureCase{"ComponentWithoutHash",
                    EntryWithComponents(R"([{"name": "Core", "checksum": "c1", "kind": "core", "size": 1,
                                             "permalink": "p"}])"),
                    "No such node (hash)", true},
        FailureCase{"ComponentKindIsAPath",
                    EntryWithComponents(R"([{"name": "Core", "checksum": "c1", "kind": "../x", "hash": "h1",
                                             "size": 1, "permalink": "p"}])"),
                    "component kind \"../x\" is not a file name", true},
        FailureCase{"VersionWithoutNumber", EntryWith("version", "beta"), "stoi", true},
        FailureCase{"ReleaseNotesNotUtf8", EntryWith("release_notes_html", "\xff\xfe"),
                    "release_notes_html is not valid UTF-8", false},
        FailureCase{"ReleaseNotesOverlong", EntryWith("release_notes_html", "a\xC0\xAF"),
                    "release_notes_html is not valid UTF-8", false},
        FailureCase{"ReleaseNotesOverlongThreeBytes", EntryWith("release_notes_html", "\xE0\x80\xAF"),
                    "release_notes_html is not valid UTF-8", false},
        FailureCase{"ReleaseNotesSurrogate", EntryWith("release_notes_html", "\xED\xA0\x80"),
                    "release_notes_html is not valid UTF-8", false},
        FailureCase{"ReleaseNotesAboveTheLastCodePoint", EntryWith("release_notes_html", "\xF7\xBF\xBF\xBF"),
                    "release_notes_html is not valid UTF-8", false},
        FailureCase{"ReleaseNotesJustAboveTheLastCodePoint", EntryWith("release_notes_html", "\xF4\x90\x80\x80"),
                    "release_notes_html is not valid UTF-8", false}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Each string sits at the edge of what UTF-8 allows, next to a sequence that the failure cases
// reject, so the validator's limits are tested from both sides.
TEST_F(ServerDescriptionsTest, ReleaseNotesAtTheEdgesOfUtf8AreAccepted)
{
    for (const char* notes :
         {"\x7F", "\xC2\x80", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"})
    {
        SCOPED_TRACE(notes);
        ProductInfo entry = Registered("BRV-1");
        EXPECT_TRUE(AddResourceServerInfo(entry, EntryWith("release_notes_html", notes)));
    }
}

// Without links, resources_site_link becomes the product page. A top-level size that is not a
// number is stored as 0 and the entry is still accepted, unlike a bad component size.
TEST_F(ServerDescriptionsTest, SiteLinkStandsInForTheProductPage)
{
    ProductInfo entry = Registered("BRV-1");
    ptree answer = EntryWithout("links");
    answer.put("resources_site_link", "https://h/site");
    answer.put("size", "oops");
    ASSERT_TRUE(AddResourceServerInfo(entry, answer));
    EXPECT_EQ(entry.server.productPageLink, "https://h/site");
    EXPECT_EQ(entry.server.size, 0u);
}

// A component is dropped if its kind is "bdp" or if its hash, permalink or checksum is empty. The
// two that remain keep their order, and a missing version reads as empty.
TEST_F(ServerDescriptionsTest, ComponentsAreFiltered)
{
    ProductInfo entry = Registered("BRV-1");
    std::string components = R"([
        {"name": "Core", "checksum": "c1", "kind": "core", "hash": "h1", "size": 10, "permalink": "https://h/core.zip", "version": "3"},
        {"name": "Depot", "checksum": "c2", "kind": "bdp", "hash": "h2", "size": 1, "permalink": "p2"},
        {"name": "NoHash", "checksum": "c3", "kind": "k3", "hash": "", "size": 1, "permalink": "p3"},
        {"name": "NoLink", "checksum": "c4", "kind": "k4", "hash": "h4", "size": 1, "permalink": ""},
        {"name": "NoSum", "checksum": "", "kind": "k5", "hash": "h5", "size": 1, "permalink": "p5"},
        {"name": "Presets", "checksum": "c6", "kind": "presets", "hash": "h6", "size": 20, "permalink": "https://h/p.zip"}])";
    ASSERT_TRUE(AddResourceServerInfo(entry, EntryWithComponents(components)));
    ASSERT_EQ(entry.server.components.size(), 2u);
    EXPECT_EQ(entry.server.components[0].name, "Core");
    EXPECT_EQ(entry.server.components[0].version, "3");
    EXPECT_EQ(entry.server.components[0].size, 10u);
    EXPECT_EQ(entry.server.components[1].kind, "presets");
    EXPECT_EQ(entry.server.components[1].version, "");
}

// The rule is read from the product's local properties. 64bit_only counts only as "true" or "1",
// not "yes". first_64bit_only applies from that server version on: 2.0 qualifies and 1.9.9 does
// not. When the rule applies, " 64 bit" is appended to the display version, even to an empty one,
// unless the text already mentions 64-bit as in the third row.
TEST_F(ServerDescriptionsTest, SixtyFourBitRule)
{
    struct Row
    {
        const char* name;
        const char* properties;
        const char* version;
        const char* display;
        bool only64;
        const char* shownDisplay;
    };
    for (Row row :
         {Row{"flag", R"({"64bit_only": "true"})", "1.0", "macOS 11", true, "macOS 11 64 bit"},
          Row{"flagAsOne", R"({"64bit_only": "1"})", "1.0", "", true, " 64 bit"},
          Row{"alreadySaysIt", R"({"64bit_only": "true"})", "1.0", "macOS 11 (64-bit)", true, "macOS 11 (64-bit)"},
          Row{"fromVersionOn", R"({"first_64bit_only": "2.0"})", "2.0", "x", true, "x 64 bit"},
          Row{"beforeThatVersion", R"({"first_64bit_only": "2.0"})", "1.9.9", "x", false, "x"},
          Row{"yesIsNotTrue", R"({"64bit_only": "yes"})", "1.0", "x", false, "x"}})
    {
        SCOPED_TRACE(row.name);
        ProductInfo entry = Registered("BRV-1");
        entry.description.properties = Json(row.properties);
        ptree answer = EntryWith("version", row.version);
        answer.put("platform_display_version", row.display);
        ASSERT_TRUE(AddResourceServerInfo(entry, answer));
        EXPECT_EQ(entry.server.is64BitOnly, row.only64);
        EXPECT_EQ(entry.server.platformDisplayVersion, row.shownDisplay);
    }
}

// The trailing slash matters because the resources folder is used as a path prefix. Destroying the
// singleton after each test keeps the temporary folder from reaching later tests.
class ReleaseNotesTest : public ServerDescriptionsTest
{
protected:
    void SetUp() override { Brivane::Resources::GetInstance()->SetResourcesFolder(resources.Path().string() + "/"); }
    void TearDown() override { Brivane::Resources::DestroyInstance(); }

    TempDir resources;
};

// The notes go to temp/soft_BRV-1.html, named after type and key. Curly double and single quotes
// become plain ones, while other UTF-8 text and entities stay as they are. A style block fills the
// first 198 bytes: it opens at byte 0, and its closing tag and blank line take bytes 188 to 197.
TEST_F(ReleaseNotesTest, AreWrittenWithTheStyleBlockAndPlainQuotes)
{
    ProductInfo entry = Registered("BRV-1");
    std::string notes = "<p>\xE2\x80\x9C"
                        "New\xE2\x80\x9D and \xE2\x80\x98"
                        "better\xE2\x80\x99 &amp; caf\xC3\xA9</p>";
    ASSERT_TRUE(AddResourceServerInfo(entry, EntryWith("release_notes_html", notes)));
    std::string file = resources.File("temp/soft_BRV-1.html");
    std::string written = ReadWholeFile(file);
    ASSERT_GT(written.size(), 198u);
    EXPECT_EQ(written.substr(0, 24), "<style type=\"text/css\"> ");
    EXPECT_EQ(written.substr(188, 10), "</style>\n\n");
    EXPECT_EQ(written.substr(198), "<p>\"New\" and 'better' &amp; caf\xC3\xA9</p>");
    EXPECT_EQ(entry.server.releaseNotesUrl, "file://" + file);
}

// A blank in the resources folder name must appear as %20 in the file URL.
TEST_F(ReleaseNotesTest, UrlIsPercentEncoded)
{
    TempDir spaced;
    std::filesystem::create_directory(spaced.File("My Resources"));
    Brivane::Resources::GetInstance()->SetResourcesFolder(spaced.File("My Resources") + "/");
    ProductInfo entry = Registered("BRV-1");
    ASSERT_TRUE(AddResourceServerInfo(entry, EntryWith("release_notes_html", "notes")));
    EXPECT_EQ(entry.server.releaseNotesUrl,
              "file://" + spaced.Path().string() + "/My%20Resources/temp/soft_BRV-1.html");
}

// A key containing path segments is not taken as a file name. The entry is still accepted, but no
// notes URL is set, the temp folder is never created, and the last message reports the refusal.
TEST_F(ReleaseNotesTest, KeyThatIsNotAFileNameWritesNothing)
{
    ProductInfo entry = Registered("../../evil");
    ptree answer = EntryWith("product_sku", "../../evil");
    answer.put("release_notes_html", "notes");
    ASSERT_TRUE(AddResourceServerInfo(entry, answer));
    EXPECT_EQ(entry.server.releaseNotesUrl, "");
    EXPECT_FALSE(std::filesystem::exists(resources.File("temp")));
    EXPECT_EQ(log.Messages().back().rfind("AddResourceServerInfoRelease notes refused", 0), 0u);
}

// With the singleton destroyed there is no resources folder, so the notes are skipped with an
// error while the entry still succeeds. Destroying it again afterwards leaves no instance behind
// for later tests.
TEST_F(ServerDescriptionsTest, WithoutResourcesFolderNoNotesAreWritten)
{
    Brivane::Resources::DestroyInstance();
    ProductInfo entry = Registered("BRV-1");
    ASSERT_TRUE(AddResourceServerInfo(entry, EntryWith("release_notes_html", "notes")));
    EXPECT_EQ(entry.server.releaseNotesUrl, "");
    EXPECT_TRUE(log.Has("description", LogLevel::Error, "Resources Folder not yet defined"));
    Brivane::Resources::DestroyInstance();
}

// SKUs are joined with a raw semicolon, since encoding happens later in the request. An empty
// platform drops that segment, and an empty SKU list leaves an empty segment between two slashes.
TEST(ResourcesUrlTest, Forms)
{
    EXPECT_EQ(MakeResourcesUrl("S", "soft", {"A", "B"}, "mac", "latest"), "S/api/resources/soft/A;B/mac/latest");
    EXPECT_EQ(MakeResourcesUrl("S", "soft", {"A", "B"}, "", "latest"), "S/api/resources/soft/A;B/latest");
    EXPECT_EQ(MakeResourcesUrl("S", "soft", {}, "mac", "latest"), "S/api/resources/soft//mac/latest");
}

// An empty range gives an empty string, and a reversed range throws std::invalid_argument instead
// of walking past the end.
TEST(JoinTest, Ranges)
{
    std::vector<std::string> words = {"a", "b", "c"};
    EXPECT_EQ(stlutils::join(words.begin(), words.end(), ";"), "a;b;c");
    EXPECT_EQ(stlutils::join(words.begin(), words.begin(), ";"), "");
    EXPECT_THROW(stlutils::join(words.end(), words.begin(), ";"), std::invalid_argument);
}

class SystemVersionTest : public testing::Test
{
protected:
    // Both hooks are reset so that later tests read the real system version.
    void TearDown() override
    {
        Brivane::Platform::SetOperatingSystemVersionForTesting(std::nullopt);
        Brivane::Platform::SetSystemVersionPlistPathForTesting("");
    }

    // Writes a minimal property list holding only the given dictionary body and points the version
    // reader at it.
    void UsePlist(const std::string& dictBody)
    {
        Brivane::Platform::SetSystemVersionPlistPathForTesting(
            dir.Write("SystemVersion.plist", "<plist><dict>" + dictBody + "</dict></plist>"));
    }

    TempDir dir;
};

// A version reported by the system hook is formatted as major.minor.patch.
TEST_F(SystemVersionTest, ReportedBySystem)
{
    Brivane::Platform::SetOperatingSystemVersionForTesting(Brivane::Platform::OperatingSystemVersion{10, 15, 7});
    EXPECT_EQ(GetSystemVersion(), "10.15.7");
}

// With no reported version, the property list is read. A ProductVersion string is returned as it
// is, a missing key throws std::out_of_range, a non-string value throws std::invalid_argument, and
// a missing file gives an empty string.
TEST_F(SystemVersionTest, FromThePropertyList)
{
    UsePlist("<key>ProductVersion</key><string>13.6.1</string>");
    EXPECT_EQ(GetSystemVersion(), "13.6.1");
    UsePlist("<key>Other</key><string>1</string>");
    EXPECT_THROW(GetSystemVersion(), std::out_of_range);
    UsePlist("<key>ProductVersion</key><integer>13</integer>");
    EXPECT_THROW(GetSystemVersion(), std::invalid_argument);
    Brivane::Platform::SetSystemVersionPlistPathForTesting(dir.File("missing.plist"));
    EXPECT_EQ(GetSystemVersion(), "");
}
} // namespace
