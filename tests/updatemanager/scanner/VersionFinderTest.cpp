/*
 * Tests the version finders that read a bundle's property list, a JSON file's "version" member or
 * a registry value, and the set that asks several finders in turn. The fixture writes a fresh
 * temporary folder of installed items for each test. Each table case builds one finder or a set
 * for named items and calls FindVersion with the version preset to kUntouched and found preset to
 * the opposite of the expected flag. It then compares the result, the flag, the version text and
 * the log lines. Other tests cover the set's destruction order, the property list size limit,
 * folder macro expansion and how a registry key path is split.
 */
#include "updatemanager/src/scanner/FileVersionFinder.h"
#include "updatemanager/src/scanner/JsonVersionFinder.h"
#include "updatemanager/src/scanner/RegKeyVersionFinder.h"
#include "updatemanager/src/scanner/VersionFinderSet.h"

#include "basictools/xml_tools/XmlFile.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/updatemanager/scanner/InstalledItems.h"
#include "tests/updatemanager/scanner/ScannerTestTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;

// A case that expects this text shows the finder left the version alone, which differs from cases
// where it cleared the version to "".
const std::string kUntouched = "untouched";

// The installed items that the finders of the tables below look at.
class InstalledItemsTest
{
protected:
    // Each item serves particular rows of the tables below, so renaming one means changing the
    // matching rows.
    InstalledItemsTest()
    {
        WriteBundleVersion(dir, "Full.app", "1.2.3");
        WriteBundle(dir, "Short.app", InfoPlist(PlistString("CFBundleShortVersionString", "2.1.0")));
        WriteBundle(dir, "TwoPieces.app", InfoPlist(PlistString("CFBundleShortVersionString", "2.1")));
        WriteBundle(dir, "NoVersion.app", InfoPlist(PlistString("CFBundleName", "Tool")));
        // Content that is not an XML property list, given with an explicit length; the
        // BinaryPropertyList case expects the bundle to count as found but no version to be read.
        WriteBundle(dir, "Binary.app", std::string("bplist00\xd1\x01\x02", 11));
        // The version key is valid, but the nesting that follows reaches kMaxXmlNestingDepth, so
        // the reader must reject the whole file and leave the version untouched.
        WriteBundle(dir, "Deep.app",
                    InfoPlist(PlistString("CFBundleVersion", "1.0.0") + Repeat("<array>", kMaxXmlNestingDepth) +
                              Repeat("</array>", kMaxXmlNestingDepth)));
        // A bundle folder holding no property list; JsonPathIsFolder also points the JSON finder
        // at this folder.
        dir.Write("Empty.app/Resources/readme", "");
        dir.Write("plain.txt", "1.2.3");
        dir.Write("good.json", R"({"version": "1.4.0"})");
        dir.Write("number.json", R"({"name": "x", "version": 3})");
        dir.Write("object.json", R"({"version": {"major": 1}})");
        dir.Write("empty.json", R"({"version": ""})");
        dir.Write("none.json", R"({"name": "x"})");
        dir.Write("malformed.json", R"({"version": )");
        // Far deeper than the 256 levels that the TooDeeplyNestedJson warning reports.
        dir.Write("deep.json", Repeat("[", 100000) + Repeat("]", 100000));
    }

    // Concatenates count copies of text; a count of zero or less gives an empty string.
    static std::string Repeat(const std::string& text, int count)
    {
        std::string repeated;
        for (int i = 0; i < count; ++i)
            repeated += text;
        return repeated;
    }

    // Every item path is taken from this folder through dir.File.
    TempDir dir;
};

enum class Kind
{
    File,
    Json,
    RegKey,
};

struct Member
{
    Kind kind;
    // Name of the item inside the temporary folder; the registry kind ignores it.
    const char* item;
};

// The registry kind leaves the switch and reaches the shared return with a fixed key and value
// name and an empty third text. Any value outside the enum also ends up with the registry finder.
std::unique_ptr<VersionFinder> MakeFinder(const Member& member, const TempDir& dir)
{
    switch (member.kind)
    {
    case Kind::File:
        return std::make_unique<FileVersionFinder>(dir.File(member.item));
    case Kind::Json:
        return std::make_unique<JsonVersionFinder>(dir.File(member.item));
    case Kind::RegKey:
        break;
    }
    return std::make_unique<RegKeyVersionFinder>(L"HKLM\\Software\\Brivane", L"Version", L"");
}

struct FinderCase
{
    const char* name;
    Member finder;
    bool result;
    bool found;
    std::string version;
    // The warning's text after "Bad json syntax in file '<path>': ", with $PATH for the item's path.
    std::string warning;
};

// Makes gtest print only the case name when it reports a failing parameter.
void PrintTo(const FinderCase& row, std::ostream* out)
{
    *out << row.name;
}

class VersionFinderTest : public InstalledItemsTest, public testing::TestWithParam<FinderCase>
{
};

TEST_P(VersionFinderTest, Outcome)
{
    const FinderCase& row = GetParam();
    LogRecorder log("update_manager debug\n");
    std::string path = dir.File(row.finder.item);
    std::string version = kUntouched;
    // Starting from the opposite value proves that FindVersion actually wrote the flag.
    bool found = !row.found;
    EXPECT_EQ(MakeFinder(row.finder, dir)->FindVersion(version, found), row.result);
    EXPECT_EQ(found, row.found);
    EXPECT_EQ(version, row.version);

    std::vector<std::string> expected;
    // Only a successful lookup logs this line. For number.json it reads "JsonVersion: Found
    // version 3 for item <dir>/number.json".
    if (row.result)
        expected.push_back((row.finder.kind == Kind::File ? "FileVersion" : "JsonVersion") +
                           std::string(": Found version ") + row.version + " for item " + path);
    // For malformed.json the expected line becomes "Bad json syntax in file '<p>': <p>(1):
    // expected value", with <p> standing for the item's path both times.
    if (!row.warning.empty())
        expected.push_back("Bad json syntax in file '" + path + "': " + WithPath(row.warning, path));
    // The whole list must match in order: the success line first, then the warning, and nothing
    // else.
    EXPECT_EQ(log.Messages(), expected);
}

// A missing item gives false with found false, and the version stays kUntouched. A present item
// whose version is absent or unusable gives found true. A two-part short version, a JSON object
// and an empty string all clear the version to "". A JSON number is accepted and turned into text
// ("3").
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionFinderTest,
    testing::Values(
        FinderCase{"MissingBundle", {Kind::File, "Missing.app"}, false, false, kUntouched, ""},
        FinderCase{"PlainFile", {Kind::File, "plain.txt"}, false, true, kUntouched, ""},
        FinderCase{"BundleVersion", {Kind::File, "Full.app"}, true, true, "1.2.3", ""},
        FinderCase{"ShortVersionOnly", {Kind::File, "Short.app"}, true, true, "2.1.0", ""},
        FinderCase{"ShortVersionOfTwoPieces", {Kind::File, "TwoPieces.app"}, false, true, "", ""},
        FinderCase{"NoBundleVersion", {Kind::File, "NoVersion.app"}, false, true, "", ""},
        FinderCase{"BinaryPropertyList", {Kind::File, "Binary.app"}, false, true, kUntouched, ""},
        FinderCase{"NoContents", {Kind::File, "Empty.app"}, false, true, kUntouched, ""},
        FinderCase{"TooDeeplyNestedPropertyList", {Kind::File, "Deep.app"}, false, true, kUntouched, ""},
        FinderCase{"MissingJson", {Kind::Json, "missing.json"}, false, false, kUntouched, ""},
        FinderCase{"JsonVersion", {Kind::Json, "good.json"}, true, true, "1.4.0", ""},
        FinderCase{"JsonNumberVersion", {Kind::Json, "number.json"}, true, true, "3", ""},
        FinderCase{"JsonObjectVersion", {Kind::Json, "object.json"}, false, true, "", ""},
        FinderCase{"JsonEmptyVersion", {Kind::Json, "empty.json"}, false, true, "", ""},
        FinderCase{"JsonWithoutVersion", {Kind::Json, "none.json"}, false, true, kUntouched, "No such node (version)"},
        FinderCase{
            "MalformedJson", {Kind::Json, "malformed.json"}, false, true, kUntouched, "$PATH(1): expected value"},
        FinderCase{"TooDeeplyNestedJson",
                   {Kind::Json, "deep.json"},
                   false,
                   true,
                   kUntouched,
                   "$PATH(1): nesting deeper than 256 levels"},
        FinderCase{"JsonPathIsFolder", {Kind::Json, "Empty.app"}, false, true, kUntouched, "$PATH: not a regular file"},
        FinderCase{"RegKey", {Kind::RegKey, ""}, false, false, kUntouched, ""}),
    [](const testing::TestParamInfo<FinderCase>& info) { return std::string(info.param.name); });

struct SetCase
{
    const char* name;
    std::vector<Member> members;
    bool result;
    bool found;
    std::string version;
};

void PrintTo(const SetCase& row, std::ostream* out)
{
    *out << row.name;
}

class VersionFinderSetTest : public InstalledItemsTest, public testing::TestWithParam<SetCase>
{
};

TEST_P(VersionFinderSetTest, Outcome)
{
    const SetCase& row = GetParam();
    LogRecorder log("update_manager debug\n");
    VersionFinderSet set;
    for (const Member& member : row.members)
        set.Add(MakeFinder(member, dir));
    std::string version = kUntouched;
    bool found = !row.found;
    // Here the set is the finder under test, and it is checked with the same preset values as the
    // single finders.
    EXPECT_EQ(set.FindVersion(version, found), row.result);
    EXPECT_EQ(found, row.found);
    EXPECT_EQ(version, row.version);
    std::vector<std::string> messages = log.Messages();
    // A failing set logs exactly one summary message, and a successful one logs none.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "VersionFinderSet: Didn't find any version number."),
              row.result ? 0 : 1);
}

// When no member finds its item, the version becomes "not_installed". When some member finds its
// item but no version, it becomes "unknown", unless a member already cleared it to "", as in
// EmptyVersionStays. Members are asked in order, and the first success is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionFinderSetTest,
    testing::Values(
        SetCase{"Empty", {}, false, false, "not_installed"},
        SetCase{"NothingExists",
                {{Kind::File, "Missing.app"}, {Kind::Json, "missing.json"}},
                false,
                false,
                "not_installed"},
        SetCase{"RegKeyOnly", {{Kind::RegKey, ""}}, false, false, "not_installed"},
        SetCase{"PlaceWithoutVersion", {{Kind::File, "plain.txt"}, {Kind::Json, "none.json"}}, false, true, "unknown"},
        SetCase{"EmptyVersionStays", {{Kind::File, "NoVersion.app"}, {Kind::File, "Missing.app"}}, false, true, ""},
        SetCase{"LaterMemberFinds", {{Kind::File, "Missing.app"}, {Kind::Json, "number.json"}}, true, true, "3"},
        SetCase{"FoundPlaceThenVersion", {{Kind::File, "plain.txt"}, {Kind::File, "Short.app"}}, true, true, "2.1.0"},
        SetCase{"FirstSuccessWins", {{Kind::File, "Full.app"}, {Kind::Json, "good.json"}}, true, true, "1.2.3"}),
    [](const testing::TestParamInfo<SetCase>& info) { return std::string(info.param.name); });

// Stores its id in the shared vector when destroyed. Its FindVersion always returns false and
// reports not found. The vector must outlive the finder.
class RecordingFinder : public VersionFinder
{
public:
    RecordingFinder(int id, std::vector<int>& destroyed) : id(id), destroyed(destroyed) {}
    ~RecordingFinder() override { destroyed.push_back(id); }
    bool FindVersion(std::string&, bool& found) const override { return found = false; }

private:
    int id;
    std::vector<int>& destroyed;
};

// The set owns the finders it is given. Leaving the inner scope destroys them in the reverse of
// their Add order, giving 3, 2, 1.
TEST(VersionFinderSetTest, DestroysMembersLastFirst)
{
    std::vector<int> destroyed;
    {
        VersionFinderSet set;
        for (int id = 1; id <= 3; ++id)
            set.Add(std::make_unique<RecordingFinder>(id, destroyed));
        EXPECT_EQ(set.Size(), 3u);
    }
    EXPECT_EQ(destroyed, (std::vector<int>{3, 2, 1}));
}

// The padding comment makes the file larger than kMaxXmlFileSize. The bundle still counts as
// found, but its valid version is never read.
TEST(FileVersionFinderTest, OversizedPropertyListIsNotRead)
{
    TempDir dir;
    std::string bundle = WriteBundle(
        dir, "Big.app",
        InfoPlist(PlistString("CFBundleVersion", "1.0.0") + "<!--" + std::string(kMaxXmlFileSize, ' ') + "-->"));
    std::string version = kUntouched;
    bool found = false;
    EXPECT_FALSE(FileVersionFinder(bundle).FindVersion(version, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(version, kUntouched);
}

// "<user>" becomes the HOME folder with a trailing slash, and "<data>" becomes "/Library/". The
// "<name>" text left over after the first expansion is kept as it is.
TEST(FileVersionFinderTest, ExpandsFolderMacrosOnce)
{
    ScopedEnvironment home("HOME", std::string("/home/tester"));
    EXPECT_EQ(FileVersionFinder("<user>Apps/<name>.app").GetPath(), "/home/tester/Apps/<name>.app");
    EXPECT_EQ(JsonVersionFinder("<data>Shared/v.json").GetPath(), "/Library/Shared/v.json");
}

struct RegKeyCase
{
    const char* name;
    std::wstring keyPath;
    std::wstring parent;
    std::wstring leaf;
};

void PrintTo(const RegKeyCase& row, std::ostream* out)
{
    *out << row.name;
}

class RegKeyVersionFinderTest : public testing::TestWithParam<RegKeyCase>
{
};

// The path is cut at whichever of "\\" or "/" comes last, so "a\\b/c" gives parent "a\\b" and leaf
// "c". With no separator, both parts are the whole text. A trailing separator leaves an empty
// leaf.
TEST_P(RegKeyVersionFinderTest, CutsKeyPathAtLastSeparator)
{
    RegKeyVersionFinder finder(GetParam().keyPath, L"Version", L"64");
    EXPECT_EQ(finder.GetKeyParent(), GetParam().parent);
    EXPECT_EQ(finder.GetKeyLeaf(), GetParam().leaf);
    EXPECT_EQ(finder.GetValueName(), L"Version");
    EXPECT_EQ(finder.GetThirdText(), L"64");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegKeyVersionFinderTest,
    testing::Values(RegKeyCase{"Backslashes", L"HKLM\\Software\\Brivane\\Tool", L"HKLM\\Software\\Brivane", L"Tool"},
                    RegKeyCase{"SlashLast", L"a\\b/c", L"a\\b", L"c"},
                    RegKeyCase{"BackslashLast", L"a/b\\c", L"a/b", L"c"},
                    RegKeyCase{"NoSeparator", L"Tool", L"Tool", L"Tool"},
                    RegKeyCase{"TrailingSeparator", L"Tool\\", L"Tool", L""}, RegKeyCase{"Empty", L"", L"", L""}),
    [](const testing::TestParamInfo<RegKeyCase>& info) { return std::string(info.param.name); });
} // namespace
