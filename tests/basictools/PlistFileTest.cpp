/*
 * Tests PlistFile on XML property lists written into a temporary folder. Plist wraps a dictionary
 * body in the standard header and root elements. String lookups fall back to a default for absent
 * keys, keys with non-string values, and files that are unusable or missing. A parameterised suite
 * checks how GetBundleVersion normalises CFBundleVersion and when it falls back to
 * CFBundleShortVersionString.
 */
#include "basictools/xml_tools/PlistFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace
{
using Brivane::Testing::TempDir;

// Wraps the dictionary body in the XML declaration, the plist DOCTYPE and the plist and dict
// elements.
std::string Plist(const std::string& dictBody)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n" +
           dictBody + "\n</dict>\n</plist>\n";
}

TEST(PlistFileTest, StringValuesAndDefaults)
{
    TempDir dir;
    PlistFile plist(dir.Write("Info.plist", Plist("<key>Name</key>\n<string>Tone &amp; Bench</string>\n"
                                                  "<key>Count</key><integer>3</integer>\n"
                                                  "<key>Empty</key><string></string>\n"
                                                  "<key>Last</key>")));
    ASSERT_TRUE(plist.HasDictionary());
    // XML entities in string values are decoded.
    EXPECT_EQ(plist.GetString("Name", "none"), "Tone & Bench");
    // Only <string> values count, so an <integer> gives the default.
    EXPECT_EQ(plist.GetString("Count", "none"), "none");
    // An empty string is a real value and is returned, not the default.
    EXPECT_EQ(plist.GetString("Empty", "none"), "");
    EXPECT_EQ(plist.GetString("Absent", "none"), "none");
    // A key with no value node after it yields nullptr.
    EXPECT_EQ(plist.FindValueNode("Last"), nullptr);
    // Keys are case-sensitive.
    EXPECT_EQ(plist.GetString("name", "none"), "none");
}

TEST(PlistFileTest, UnusableFilesGiveDefaults)
{
    TempDir dir;
    struct Row
    {
        const char* name;
        std::string content;
    };
    // These rows have the wrong root, a root without a dict, a truncated file, a binary plist and
    // an empty file; each must report no dictionary.
    for (const Row& row : {Row{"notPlist", "<root><dict><key>A</key><string>x</string></dict></root>"},
                           Row{"noDict", "<plist><array/></plist>"}, Row{"malformed", "<plist><dict><key>A</key>"},
                           Row{"binary", std::string("bplist00\xd1\x01\x02", 11)}, Row{"empty", ""}})
    {
        SCOPED_TRACE(row.name);
        PlistFile plist(dir.Write("p.plist", row.content));
        EXPECT_FALSE(plist.HasDictionary());
        EXPECT_EQ(plist.GetString("A", "default"), "default");
    }
    // A file that doesn't exist behaves like an unusable one.
    PlistFile missing(dir.File("missing.plist"));
    EXPECT_FALSE(missing.HasDictionary());
}

struct VersionCase
{
    const char* name;
    std::string dictBody;
    std::string version;
};

void PrintTo(const VersionCase& row, std::ostream* out)
{
    *out << row.name;
}

class BundleVersionTest : public testing::TestWithParam<VersionCase>
{
};

TEST_P(BundleVersionTest, Normalises)
{
    TempDir dir;
    PlistFile plist(dir.Write("Info.plist", Plist(GetParam().dictBody)));
    EXPECT_EQ(GetBundleVersion(plist), GetParam().version);
}

std::string Version(const std::string& text)
{
    return "<key>CFBundleVersion</key><string>" + text + "</string>";
}

std::string ShortVersion(const std::string& text)
{
    return "<key>CFBundleShortVersionString</key><string>" + text + "</string>";
}

// At least three numeric parts are needed and at most four are kept. Leading zeros and empty parts
// are dropped, and letters end a part, so "3b4" gives 3. A part too large to convert empties the
// whole version. CFBundleShortVersionString is used when CFBundleVersion is empty or not a string.
INSTANTIATE_TEST_SUITE_P(
    Cases, BundleVersionTest,
    testing::Values(VersionCase{"ThreeParts", Version("1.2.3"), "1.2.3"},
                    VersionCase{"LeadingZeros", Version("01.02.003"), "1.2.3"},
                    VersionCase{"TwoParts", Version("1.2"), ""},
                    VersionCase{"FiveParts", Version("1.2.3.4.5"), "1.2.3.4"},
                    VersionCase{"TrailingLetters", Version("1.2.3b4"), "1.2.3"},
                    VersionCase{"BadFourth", Version("1.2.3.x"), "1.2.3"},
                    VersionCase{"BadFirst", Version("x.2.3"), ""},
                    VersionCase{"EmptyPieceDropped", Version("1..2.3"), "1.2.3"},
                    VersionCase{"OutOfRange", Version("1.2.99999999999999999999"), ""},
                    VersionCase{"ShortVersionOnly", ShortVersion("2.1.0"), "2.1.0"},
                    VersionCase{"EmptyVersionFallsBack", Version("") + ShortVersion("4.5.6"), "4.5.6"},
                    VersionCase{"IntegerVersionIsMissing",
                                "<key>CFBundleVersion</key><integer>7</integer>" + ShortVersion("7.0.1"), "7.0.1"},
                    VersionCase{"Neither", "<key>Other</key><string>1.2.3</string>", ""}),
    [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });
} // namespace
