/*
 * Tests Scanner. It loads a JSON definition of products, each entry optionally built on a named
 * macro, and finds each product's installed version with the rules for the chosen platform
 * variant. The fixture points HOME at a temporary directory where Alpha, Beta and Gamma are
 * installed, so "<user>" paths reach them; definitions are written to a second directory. The
 * tests check the product list sorted by key, the fields merged from entry and macro, and the log
 * lines. They also check what Load does with missing, unreadable, malformed or partly faulty
 * files.
 */
#include "updatemanager/src/scanner/Scanner.h"

#include "tests/support/LogRecorder.h"
#include "tests/support/NamedPipe.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/updatemanager/scanner/InstalledItems.h"
#include "tests/updatemanager/scanner/ScannerTestTexts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;

const char kCategory[] = "update_manager";

// Products installed under "<user>": Alpha's bundle and uninstaller, Beta's JSON version file, Gamma's
// bundle with only a short version. Dev is not installed.
const char kDefinition[] = R"({
  "version": "2024.1",
  "self": {"product_id": "7"},
  "macros": {
    "app": {
      "rules_mac": [{"file": "<user>Applications/<name>.app"}],
      "rules": [{"json": "<user>Shared/<name>/info.json"}],
      "prefs_path": "<user>Library/Preferences/<name>/",
      "uninstaller": {"mac": "<user>Missing <name>.app;;<user>Uninstall <name>.app;", "win": "C:\\Uninstall.exe"},
      "uninstaller_min_version": "1.0.0",
      "properties": {"vendor": "Brivane", "paths": {"folder": "Tools"}},
      "get_resources": false
    }
  },
  "scanner": [
    {"macro": "app", "product_id": 42, "name": "Alpha Tool", "get_resources": "yes"},
    {"macro": "app", "sku": "BETA", "type": "firmware", "name": "Beta Box", "get_resources": 1,
     "macARM_patch_needed": "true", "prefs_path": "", "properties": {"paths.folder": "Mine", "extra": "x"}},
    {"sku": "GAMMA", "name": "Gamma", "properties": {"folder": "<user>Applications"},
     "rules": [{"file": "<folder>/<name>.app", "json": "<user>ignored.json"}, "plain text", {}]},
    {"sku": "DEV-12", "type": "firmware", "name": "Dev Kit",
     "rules": [{"regkey": ["HKLM\\Software\\Brivane\\Dev", "Version"]}, {"json": "<user>Shared/<name>/info.json"}]}
  ]
})";

// Writes each product as "key/type" so that a whole product list compares as one ordered vector.
std::vector<std::string> Keys(const std::vector<ProductDescription>& products)
{
    std::vector<std::string> keys;
    for (const ProductDescription& product : products)
        keys.push_back(product.key.key + "/" + product.key.type);
    return keys;
}

// Matches the level column of the log line, where "error" is padded to the width of "warning".
bool HasProblemLines(const LogRecorder& log)
{
    for (const std::string& line : log.Lines())
    {
        if (line.find(" | warning | ") != std::string::npos || line.find(" | error   | ") != std::string::npos)
            return true;
    }
    return false;
}

class ScannerTest : public testing::Test
{
protected:
    // homeVariable reads home's path, so home has to be constructed first. Declaring home before
    // homeVariable guarantees that order.
    ScannerTest() : homeVariable("HOME", home.Path().string())
    {
        WriteBundleVersion(home, "Applications/Alpha Tool.app", "1.2.3");
        // An empty plain file is enough for this uninstaller path to count as existing.
        home.Write("Uninstall Alpha Tool.app", "");
        home.Write("Shared/Beta Box/info.json", R"({"version": "1.4.0"})");
        WriteBundle(home, "Applications/Gamma.app", InfoPlist(PlistString("CFBundleShortVersionString", "2.1.0")));
    }

    std::string WriteDefinition(const std::string& text, const std::string& name = "scanner.json")
    {
        return definitions.Write(name, text);
    }

    TempDir home;
    ScopedEnvironment homeVariable;
    TempDir definitions;
};

TEST_F(ScannerTest, ReadsProductsAndFindsTheirVersions)
{
    Scanner scanner(WriteDefinition(kDefinition), "mac");
    EXPECT_TRUE(scanner.IsLoaded());
    EXPECT_EQ(scanner.GetDefinitionVersion(), "2024.1");
    EXPECT_EQ(scanner.GetSelfKey(), ProductKey("7", "soft"));
    EXPECT_TRUE(scanner.HasProduct({"42", "soft"}));
    EXPECT_FALSE(scanner.HasProduct({"7", "soft"}));

    const std::vector<ProductDescription>& products = scanner.ScanAll();
    // Products come back sorted by key and type, not in file order. That is why DEV-12 comes
    // before GAMMA even though it is listed after it.
    ASSERT_EQ(Keys(products), (std::vector<std::string>{"42/soft", "BETA/firmware", "DEV-12/firmware", "GAMMA/soft"}));

    const ProductDescription& alpha = products[0];
    EXPECT_EQ(alpha.name, "Alpha Tool");
    EXPECT_EQ(alpha.installedVersion, "1.2.3");
    // Alpha's "yes" does not convert, so the macro's false applies. Beta's 1 converts to true.
    EXPECT_FALSE(alpha.getResources);
    EXPECT_FALSE(alpha.macArmPatchNeeded);
    // The macro's prefs_path is expanded for each product on its own. Beta's empty prefs_path
    // hides the macro's value.
    EXPECT_EQ(alpha.prefsPath, home.File("Library/Preferences/Alpha Tool/"));
    // The "mac" uninstaller text is split on ';' and its empty pieces are dropped. Only the second
    // path exists, so index 1 is chosen, and 1.2.3 meets the minimum of 1.0.0.
    EXPECT_EQ(alpha.uninstallerPaths,
              (std::vector<std::string>{home.File("Missing Alpha Tool.app"), home.File("Uninstall Alpha Tool.app")}));
    EXPECT_EQ(alpha.uninstallerMinVersion, "1.0.0");
    EXPECT_TRUE(alpha.uninstallerAvailable);
    EXPECT_EQ(alpha.selectedUninstaller, 1u);
    EXPECT_EQ(JsonText(alpha.properties),
              JsonText(ParseJson(R"({"vendor": "Brivane", "paths": {"folder": "Tools"}})")));
    EXPECT_EQ(alpha.installDestination, "");

    const ProductDescription& beta = products[1];
    EXPECT_EQ(beta.installedVersion, "1.4.0");
    EXPECT_TRUE(beta.getResources);
    EXPECT_TRUE(beta.macArmPatchNeeded);
    EXPECT_EQ(beta.prefsPath, "");
    EXPECT_EQ(beta.uninstallerPaths.size(), 2u);
    // Both of Beta's paths name files that were never created.
    EXPECT_FALSE(beta.uninstallerAvailable);
    EXPECT_EQ(JsonText(beta.properties),
              JsonText(ParseJson(R"({"vendor": "Brivane", "paths": {"folder": "Mine"}, "extra": "x"})")));

    // products[2] is DEV-12. Neither of its rules finds a version, and with no macro it has no
    // uninstaller paths.
    EXPECT_EQ(products[2].installedVersion, NotInstalledVersion);
    EXPECT_TRUE(products[2].uninstallerPaths.empty());
    // Gamma's rule reaches the bundle through its "folder" property, whose "<user>" gets expanded
    // within the rule path. Its bundle has only a short version string, and that string supplies
    // the version.
    EXPECT_EQ(products[3].name, "Gamma");
    EXPECT_EQ(products[3].installedVersion, "2.1.0");
}

TEST_F(ScannerTest, LogsWhatItReadsAndScans)
{
    LogRecorder log("update_manager debug\ntiming debug\n");
    Scanner scanner(WriteDefinition(kDefinition), "mac");
    // Alpha and Beta get the macro's two rules each. Gamma gets one rule from its three entries,
    // and Dev gets its own two.
    for (const char* message : {"2 scan rules to find (42,soft)", "2 scan rules to find (BETA,firmware)",
                                "1 scan rules to find (GAMMA,soft)", "2 scan rules to find (DEV-12,firmware)"})
        EXPECT_TRUE(log.Has(kCategory, LogLevel::Info, message)) << message;
    EXPECT_FALSE(HasProblemLines(log));

    EXPECT_EQ(scanner.ScanProduct({"42", "soft"}).installedVersion, "1.2.3");
    EXPECT_TRUE(log.Has(kCategory, LogLevel::Info, "Searching for (42, soft)"));
    EXPECT_TRUE(log.Has(kCategory, LogLevel::Debug,
                        "FileVersion: Found version 1.2.3 for item " + home.File("Applications/Alpha Tool.app")));
    EXPECT_TRUE(log.Has(kCategory, LogLevel::Info, "Searching for 42, Found Alpha Tool/1.2.3"));

    scanner.ScanAll();
    EXPECT_TRUE(log.Has(kCategory, LogLevel::Info, "Complete Scan"));
    std::vector<std::string> lines = log.Lines();
    std::vector<std::string> messages = log.Messages();
    bool timed = false;
    // messages[i] is the message of lines[i]. "Complete Scan : " has 16 characters and " ms" has
    // 3, so a size above 19 means at least one character (the time) sits between them.
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        const std::string& message = messages[i];
        timed = timed || (lines[i].find(" | timing      | info    | ") != std::string::npos &&
                          message.rfind("Complete Scan : ", 0) == 0 && message.size() > 19 &&
                          message.compare(message.size() - 3, 3, " ms") == 0);
    }
    EXPECT_TRUE(timed);
    EXPECT_FALSE(HasProblemLines(log));
}

TEST_F(ScannerTest, RescanFollowsTheInstalledBundle)
{
    Scanner scanner(WriteDefinition(kDefinition), "mac");
    EXPECT_EQ(scanner.ScanProduct({"42", "soft"}).installedVersion, "1.2.3");

    WriteBundleVersion(home, "Applications/Alpha Tool.app", "1.3.0");
    // Each ScanProduct and ScanAll reads the disk again, so a rewritten bundle shows up at once.
    EXPECT_EQ(scanner.ScanProduct({"42", "soft"}).installedVersion, "1.3.0");
    EXPECT_EQ(scanner.ScanAll().front().installedVersion, "1.3.0");

    std::filesystem::remove_all(home.File("Applications/Alpha Tool.app"));
    ProductDescription removed = scanner.ScanProduct({"42", "soft"});
    // The uninstaller file still exists, but the not-installed version is refused, so no
    // uninstaller is available.
    EXPECT_EQ(removed.installedVersion, NotInstalledVersion);
    EXPECT_FALSE(removed.uninstallerAvailable);
}

TEST_F(ScannerTest, UnlistedProductIsNotInstalled)
{
    Scanner scanner(WriteDefinition(kDefinition), "mac");
    // A difference in either part of the key is enough. ScanProduct then returns a bare
    // description with the asked key, no name and the not-installed version. ScanAll still holds
    // the four listed products.
    for (const ProductKey& key : {ProductKey("NOPE", "soft"), ProductKey("42", "firmware")})
    {
        SCOPED_TRACE(key.key + "/" + key.type);
        EXPECT_FALSE(scanner.HasProduct(key));
        ProductDescription description = scanner.ScanProduct(key);
        EXPECT_EQ(description.key, key);
        EXPECT_EQ(description.name, "");
        EXPECT_EQ(description.installedVersion, NotInstalledVersion);
    }
    EXPECT_EQ(scanner.ScanAll().size(), 4u);
}

TEST_F(ScannerTest, PlatformRulesComeFirst)
{
    WriteBundleVersion(home, "P.app", "1.2.3");
    home.Write("p.json", R"({"version": "1.4.0"})");
    std::string path = WriteDefinition(R"({"scanner": [
        {"sku": "P", "name": "P", "rules": [{"json": "<user>p.json"}], "rules_mac": [{"file": "<user>P.app"}]},
        {"sku": "W", "name": "W", "rules_win": [{"file": "<user>P.app"}]}]})");
    struct Row
    {
        const char* variant;
        std::string version;
        const char* count;
    };
    // Under "mac" the rules_mac rule comes before the shared rules and finds 1.2.3 first. With an
    // empty variant only the shared rule counts, so 1.4.0 is found. rules_win is used in neither
    // case, so W has no rules but is still listed.
    for (const Row& row : {Row{"mac", "1.2.3", "2"}, Row{"", "1.4.0", "1"}})
    {
        SCOPED_TRACE(row.variant);
        LogRecorder log("update_manager info\n");
        Scanner scanner(path, row.variant);
        EXPECT_TRUE(log.Has(kCategory, LogLevel::Info, row.count + std::string(" scan rules to find (P,soft)")));
        EXPECT_TRUE(log.Has(kCategory, LogLevel::Info, "0 scan rules to find (W,soft)"));
        EXPECT_EQ(scanner.ScanProduct({"P", "soft"}).installedVersion, row.version);
        EXPECT_TRUE(scanner.HasProduct({"W", "soft"}));
        EXPECT_EQ(scanner.ScanProduct({"W", "soft"}).installedVersion, NotInstalledVersion);
    }
}

TEST_F(ScannerTest, DuplicateKeysShareOneFinderSet)
{
    home.Write("a.json", R"({"version": "4.0.0"})");
    LogRecorder log("update_manager info\n");
    Scanner scanner(WriteDefinition(R"({"scanner": [
        {"sku": "A", "name": "First", "rules": [{"file": "<user>Missing.app"}]},
        {"sku": "A", "name": "Second", "rules": [{"json": "<user>a.json"}]}]})"),
                    "mac");
    // Each entry logs its own rule count. ScanProduct returns the first entry's name but the
    // version from the second entry's json rule, and both products get 4.0.0 in ScanAll.
    EXPECT_TRUE(log.Has(kCategory, LogLevel::Info, "1 scan rules to find (A,soft)"));
    EXPECT_TRUE(log.Has(kCategory, LogLevel::Info, "2 scan rules to find (A,soft)"));
    ProductDescription first = scanner.ScanProduct({"A", "soft"});
    EXPECT_EQ(first.name, "First");
    EXPECT_EQ(first.installedVersion, "4.0.0");
    const std::vector<ProductDescription>& products = scanner.ScanAll();
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(products[1].installedVersion, "4.0.0");
}

TEST_F(ScannerTest, LaterMacroOfTheSameNameWins)
{
    // The macros object names "m" twice, and entries see the later one.
    Scanner scanner(WriteDefinition(R"({"macros": {"m": {"name": "Old"}, "m": {"name": "New"}},
        "scanner": [{"macro": "m", "sku": "A"}]})"),
                    "mac");
    EXPECT_EQ(scanner.ScanProduct({"A", "soft"}).name, "New");
}

TEST(ScannerEmptyPathTest, ReadsNothing)
{
    LogRecorder log("update_manager debug\n");
    // An empty path is not read at all and nothing is logged. Load("") fails in the same way.
    Scanner scanner("", "mac");
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(scanner.IsLoaded());
    EXPECT_FALSE(scanner.HasProduct({"42", "soft"}));
    EXPECT_EQ(scanner.ScanProduct({"42", "soft"}).installedVersion, NotInstalledVersion);
    EXPECT_TRUE(scanner.ScanAll().empty());
    EXPECT_FALSE(scanner.Load(""));
}

TEST_F(ScannerTest, LoadOfMissingFileKeepsWhatWasRead)
{
    Scanner scanner(WriteDefinition(kDefinition), "mac");
    // A failed Load marks the scanner not loaded but keeps the products, self key and version it
    // read before.
    EXPECT_FALSE(scanner.Load(definitions.File("missing.json")));
    EXPECT_FALSE(scanner.IsLoaded());
    EXPECT_TRUE(scanner.HasProduct({"42", "soft"}));
    EXPECT_EQ(scanner.ScanAll().size(), 4u);
    EXPECT_EQ(scanner.GetDefinitionVersion(), "2024.1");
}

TEST_F(ScannerTest, DefinitionThatIsNoRegularFileIsRefusedAtOnce)
{
    LogRecorder log("update_manager info\n");
    NamedPipe pipe(definitions.File("pipe.json"));
    std::string link = definitions.File("link.json");
    // Both the FIFO and the symlink to a valid definition are refused before anything is read.
    // EndsWithoutWaitingOn checks that Load does not block waiting for a writer on the pipe.
    std::filesystem::create_symlink(WriteDefinition(kDefinition), link);
    for (const std::string& path : {pipe.Path(), link})
    {
        SCOPED_TRACE(path);
        Scanner scanner("", "mac");
        bool loaded = true;
        EXPECT_TRUE(EndsWithoutWaitingOn(pipe, [&] { loaded = scanner.Load(path); }));
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(scanner.ScanAll().empty());
        EXPECT_TRUE(
            log.Has(kCategory, LogLevel::Error,
                    " Caught exception while parsing json file " + path + ": <unspecified file>: not a regular file"));
    }
}

TEST_F(ScannerTest, LoadOfMalformedFileEmptiesTheScanner)
{
    Scanner scanner(WriteDefinition(kDefinition), "mac");
    // A file that exists but does not parse clears everything, unlike the missing file above.
    EXPECT_FALSE(scanner.Load(WriteDefinition(R"({"scanner": [)", "bad.json")));
    EXPECT_FALSE(scanner.HasProduct({"42", "soft"}));
    EXPECT_TRUE(scanner.ScanAll().empty());
    EXPECT_EQ(scanner.GetSelfKey(), ProductKey());
    EXPECT_EQ(scanner.GetDefinitionVersion(), "");
}

TEST_F(ScannerTest, LoadReplacesEverything)
{
    Scanner scanner(WriteDefinition(kDefinition), "mac");
    // A successful Load starts over, so the self key and definition version from the earlier file
    // are gone.
    EXPECT_TRUE(scanner.Load(WriteDefinition(R"({"scanner": [{"sku": "Z", "name": "Z"}]})", "other.json")));
    EXPECT_TRUE(scanner.IsLoaded());
    EXPECT_EQ(Keys(scanner.ScanAll()), std::vector<std::string>{"Z/soft"});
    EXPECT_FALSE(scanner.HasProduct({"42", "soft"}));
    EXPECT_EQ(scanner.GetSelfKey(), ProductKey());
    EXPECT_EQ(scanner.GetDefinitionVersion(), "");
}

// A fault that ends the reading leaves the products read before it, sorted, with the finders added so
// far, and the scanner not loaded; it is logged, never thrown.
TEST_F(ScannerTest, FaultThatEndsTheReadingIsLoggedNotThrown)
{
    home.Write("r.json", R"({"version": "5.0.0"})");
    struct Row
    {
        const char* name;
        std::string definition;
        std::vector<std::string> keys;
        std::string cause;
    };
    // In UnknownMacro the fault comes at C, and D is never read. In RegKeyNotUtf8 the fault comes
    // inside R's rules after its json rule has been added, which is why R still finds 5.0.0.
    for (const Row& row :
         {Row{"UnknownMacro",
              R"({"scanner": [{"sku": "B", "name": "B"}, {"sku": "R", "name": "R", "rules": [{"json": "<user>r.json"}]},
                  {"macro": "nope", "sku": "C", "name": "C"}, {"sku": "D", "name": "D"}]})",
              {"B/soft", "R/soft"},
              "Scanner definition file: Unknown macro nope("},
          Row{"RegKeyNotUtf8",
              R"({"scanner": [{"sku": "B", "name": "B"}, {"sku": "R", "name": "R", "rules": [{"json": "<user>r.json"},
                  {"regkey": [")"
              "\xc0\x80"
              R"(", "Version"]}, {"file": "<user>R.app"}]}, {"sku": "D", "name": "D"}]})",
              {"B/soft", "R/soft"},
              "wstring_convert::from_bytes"}})
    {
        SCOPED_TRACE(row.name);
        std::string path = WriteDefinition(row.definition);
        LogRecorder log("update_manager info\n");
        std::optional<Scanner> scanner;
        ASSERT_NO_THROW(scanner.emplace(path, "mac"));
        EXPECT_FALSE(scanner->IsLoaded());
        EXPECT_EQ(Keys(scanner->ScanAll()), row.keys);
        EXPECT_FALSE(scanner->HasProduct({"D", "soft"}));
        EXPECT_EQ(scanner->ScanProduct({"R", "soft"}).installedVersion, "5.0.0");

        std::string stopped = "Stopped reading scanner definition file " + path + ": " + row.cause;
        std::vector<std::string> messages = log.Messages();
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                [&](const std::string& message) { return message.rfind(stopped, 0) == 0; }))
            << stopped;

        // The same file fails again on reload, while a good file loaded afterwards comes in whole.
        EXPECT_FALSE(scanner->Load(path));
        EXPECT_TRUE(scanner->Load(WriteDefinition(kDefinition, "good.json")));
        EXPECT_EQ(scanner->ScanAll().size(), 4u);
    }
}

struct ErrorCase
{
    const char* name;
    // nullopt means no file is written, so the test loads a path that does not exist.
    std::optional<std::string> definition;
    bool result;
    std::vector<std::string> keys;
    int level;
    // $PATH stands for the definition file's path.
    std::string message;
};

void PrintTo(const ErrorCase& row, std::ostream* out)
{
    *out << row.name;
}

class ScannerDefinitionErrorTest : public testing::TestWithParam<ErrorCase>
{
protected:
    TempDir dir;
};

TEST_P(ScannerDefinitionErrorTest, IsLogged)
{
    const ErrorCase& row = GetParam();
    std::string path = row.definition ? dir.Write("scanner.json", *row.definition) : dir.File("missing.json");
    LogRecorder log("update_manager info\n");
    Scanner scanner("", "mac");
    EXPECT_EQ(scanner.Load(path), row.result);
    EXPECT_EQ(scanner.IsLoaded(), row.result);
    EXPECT_EQ(Keys(scanner.ScanAll()), row.keys);
    std::string message = WithPath(row.message, path);
    EXPECT_TRUE(log.Has(kCategory, row.level, message)) << message;
}

const char kBadKey[] = "product requires product_id (int) OR sku (string).";
// The same prefix also appears when the self entry has no valid key. Such a file still loads, but
// it keeps none of its products.
const std::string kNotFound = "'scanner' node not found in scanner definition file: ";
const std::string kBadProduct = "Bad scanner definition for product '";
// $PATH is replaced with the file's path. "(1)" is the line the parser reports, and every broken
// definition here is a single line.
const std::string kJsonError = " Caught exception while parsing json file $PATH: <unspecified file>(1): ";

// A missing or unparsable file makes Load return false, and 300 nested brackets go past the stated
// limit of 256 levels. A file that parses loads as true, even when its products are bad. Each bad
// product is logged as a warning and skipped, and its name comes from the entry alone, so it is
// empty when only the macro gives one. A regkey rule with one or four strings is dropped with a
// warning, but the product is kept. An unknown macro stops the reading and gives false. A
// duplicate key is logged as an error but kept, so A is listed twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScannerDefinitionErrorTest,
    testing::Values(
        ErrorCase{
            "MissingFile", std::nullopt, false, {}, LogLevel::Warning, "Could not find scanner definition file: $PATH"},
        ErrorCase{"SyntaxError", R"({"scanner": [)", false, {}, LogLevel::Error, kJsonError + "expected value"},
        ErrorCase{"EmptyFile", "", false, {}, LogLevel::Error, kJsonError + "expected value"},
        ErrorCase{"TooDeeplyNested",
                  "{\"scanner\": " + std::string(300, '[') + std::string(300, ']') + "}",
                  false,
                  {},
                  LogLevel::Error,
                  kJsonError + "nesting deeper than 256 levels"},
        ErrorCase{
            "NoScannerNode", R"({"version": "1"})", true, {}, LogLevel::Error, kNotFound + "No such node (scanner)"},
        ErrorCase{"TopLevelList", "[]", true, {}, LogLevel::Error, kNotFound + "No such node (scanner)"},
        ErrorCase{"SelfWithoutKey",
                  R"({"self": {"name": "Me"}, "scanner": [{"sku": "A", "name": "A"}]})",
                  true,
                  {},
                  LogLevel::Error,
                  kNotFound + kBadKey},
        ErrorCase{"BothKeys",
                  R"({"scanner": [{"sku": "A", "product_id": 1, "name": "Both"}, {"sku": "B", "name": "B"}]})",
                  true,
                  {"B/soft"},
                  LogLevel::Warning,
                  kBadProduct + "Both': " + kBadKey},
        ErrorCase{"MacroSkuEntryId",
                  R"({"macros": {"m": {"sku": "A"}}, "scanner": [{"macro": "m", "product_id": 1, "name": "Mixed"}]})",
                  true,
                  {},
                  LogLevel::Warning,
                  kBadProduct + "Mixed': " + kBadKey},
        ErrorCase{"NoKey",
                  R"({"scanner": [{"name": "Keyless"}]})",
                  true,
                  {},
                  LogLevel::Warning,
                  kBadProduct + "Keyless': " + kBadKey},
        ErrorCase{"IdWithLetters",
                  R"({"scanner": [{"product_id": "12abc", "name": "Letters"}]})",
                  true,
                  {},
                  LogLevel::Warning,
                  kBadProduct + "Letters': " + kBadKey},
        ErrorCase{"NoName",
                  R"({"scanner": [{"sku": "A"}, {"sku": "B", "name": "B"}]})",
                  true,
                  {"B/soft"},
                  LogLevel::Warning,
                  kBadProduct + "': No such node (name)"},
        ErrorCase{"WarningIgnoresMacroName",
                  R"({"macros": {"m": {"name": "Macro"}}, "scanner": [{"macro": "m"}]})",
                  true,
                  {},
                  LogLevel::Warning,
                  kBadProduct + "': " + kBadKey},
        ErrorCase{"UnknownMacro",
                  R"({"scanner": [{"sku": "B", "name": "B"}, {"sku": "A", "name": "A"},
                      {"macro": "nope", "sku": "C", "name": "C"}, {"sku": "D", "name": "D"}]})",
                  false,
                  {"A/soft", "B/soft"},
                  LogLevel::Error,
                  "Scanner definition file: Unknown macro nope"},
        ErrorCase{"UnknownRule",
                  R"({"scanner": [{"sku": "A", "name": "A", "rules": [{"registry": "x"}]}]})",
                  true,
                  {"A/soft"},
                  LogLevel::Warning,
                  "Could not add Unknown Rule 'registry'"},
        ErrorCase{"RegKeyTooShort",
                  R"({"scanner": [{"sku": "A", "name": "A", "rules": [{"regkey": ["K"]}]}]})",
                  true,
                  {"A/soft"},
                  LogLevel::Warning,
                  "Missing a string in RegkeyVersionFinder definition in json 'regkey'"},
        ErrorCase{"RegKeyTooLong",
                  R"({"scanner": [{"sku": "A", "name": "A", "rules": [{"regkey": ["K", "V", "T", "X"]}]}]})",
                  true,
                  {"A/soft"},
                  LogLevel::Warning,
                  "Missing a string in RegkeyVersionFinder definition in json 'regkey'"},
        ErrorCase{"DuplicateProduct",
                  R"({"scanner": [{"sku": "A", "name": "First"}, {"sku": "B", "name": "B"},
                      {"sku": "A", "name": "Second"}]})",
                  true,
                  {"A/soft", "A/soft", "B/soft"},
                  LogLevel::Error,
                  "Duplicate product in scanner file! sku: A type: soft"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });
} // namespace
