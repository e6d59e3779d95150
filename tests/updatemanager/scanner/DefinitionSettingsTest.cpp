/*
 * Tests the helpers that read one scanner entry against the macro it inherits from. Each helper
 * takes the entry tree and the macro tree as fallback. The tables show where the entry's value
 * wins, where the macro's fills in, and how values that do not convert are treated.
 */
#include "updatemanager/src/scanner/DefinitionSettings.h"

#include "tests/support/LogRecorder.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/updatemanager/scanner/ScannerTestTexts.h"

#include <gtest/gtest.h>

namespace
{
using namespace Brivane::UpdateManager;
using boost::property_tree::ptree;
using Brivane::Testing::JsonText;
using Brivane::Testing::LogRecorder;
using Brivane::Testing::ParseJson;
using Brivane::Testing::ScopedEnvironment;

// This is the text of the ptree_error that ReadProductKey throws when it cannot settle on exactly
// one key.
const char kBadKey[] = "product requires product_id (int) OR sku (string).";

struct KeyCase
{
    const char* name;
    std::string entry;
    std::string fallback;
    std::string key;
    std::string type;
    bool bad;
};

// Gives gtest the row's name to print instead of the raw bytes of the struct.
void PrintTo(const KeyCase& row, std::ostream* out)
{
    *out << row.name;
}

class ReadProductKeyTest : public testing::TestWithParam<KeyCase>
{
};

TEST_P(ReadProductKeyTest, Reads)
{
    const KeyCase& row = GetParam();
    try
    {
        ProductKey key = ReadProductKey(ParseJson(row.entry), ParseJson(row.fallback));
        EXPECT_FALSE(row.bad);
        EXPECT_EQ(key, ProductKey(row.key, row.type));
    }
    catch (const boost::property_tree::ptree_error& error)
    {
        EXPECT_TRUE(row.bad);
        EXPECT_STREQ(error.what(), kBadKey);
    }
}

// product_id accepts a number or numeric text, even with a trailing blank, and the type defaults
// to "soft". An id with letters, or one that does not fit an int such as 2147483648, counts as
// absent. Having both keys or neither throws, even when one key comes from the entry and the other
// from the macro. A bad id in the entry lets the macro's id be used, and the entry's type beats
// the macro's.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadProductKeyTest,
    testing::Values(KeyCase{"IdNumber", R"({"product_id": 12})", "{}", "12", "soft", false},
                    KeyCase{"IdText", R"({"product_id": "12"})", "{}", "12", "soft", false},
                    KeyCase{"IdTrailingBlank", R"({"product_id": "12 "})", "{}", "12", "soft", false},
                    KeyCase{"IdNegative", R"({"product_id": -5})", "{}", "-5", "soft", false},
                    KeyCase{"IdWithLettersIsAbsent", R"({"product_id": "12abc"})", "{}", "", "", true},
                    KeyCase{"IdWithLettersAndSku", R"({"product_id": "12abc", "sku": "S"})", "{}", "S", "soft", false},
                    KeyCase{"IdOutOfRange", R"({"product_id": 2147483648})", "{}", "", "", true},
                    KeyCase{"Sku", R"({"sku": "DEV-12", "type": "firmware"})", "{}", "DEV-12", "firmware", false},
                    KeyCase{"EmptySku", R"({"sku": ""})", "{}", "", "soft", false},
                    KeyCase{"Both", R"({"sku": "S", "product_id": 1})", "{}", "", "", true},
                    KeyCase{"Neither", R"({"name": "N"})", "{}", "", "", true},
                    KeyCase{"SkuFromMacroIdFromEntry", R"({"product_id": 1})", R"({"sku": "S"})", "", "", true},
                    KeyCase{"IdAndTypeFromMacro", "{}", R"({"product_id": 7, "type": "manual"})", "7", "manual", false},
                    KeyCase{"BadIdFallsBackToMacro", R"({"product_id": "x"})", R"({"product_id": 3})", "3", "soft",
                            false},
                    KeyCase{"EntryTypeWins", R"({"sku": "S", "type": "firmware"})", R"({"type": "manual"})", "S",
                            "firmware", false}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(GetInheritedBoolTest, ConvertsOrFallsBack)
{
    struct Row
    {
        std::string entry;
        std::string fallback;
        bool defaultValue;
        bool expected;
    };
    // true/false, 0/1 and "1"/"false" convert. "yes", "True" and 2 do not, and then the macro's
    // value is used, or the default if the macro has none.
    for (const Row& row :
         {Row{R"({"flag": true})", "{}", false, true}, Row{R"({"flag": 0})", "{}", true, false},
          Row{R"({"flag": "1"})", "{}", false, true}, Row{R"({"flag": "false"})", "{}", true, false},
          Row{R"({"flag": "yes"})", R"({"flag": false})", true, false}, Row{R"({"flag": "yes"})", "{}", true, true},
          Row{R"({"flag": "True"})", "{}", false, false}, Row{R"({"flag": 2})", "{}", false, false},
          Row{"{}", R"({"flag": 1})", false, true}, Row{"{}", "{}", true, true}})
    {
        SCOPED_TRACE(row.entry + " over " + row.fallback);
        EXPECT_EQ(GetInheritedBool("flag", ParseJson(row.entry), ParseJson(row.fallback), row.defaultValue),
                  row.expected);
    }
}

TEST(GetInheritedStringTest, SelectsAndExpands)
{
    ScopedEnvironment home("HOME", std::string("/home/tester"));
    ProductDescription description(ProductKey("42", "soft"), "Alpha Tool", NotInstalledVersion, "");
    description.properties.put("user", "/override/");
    description.properties.put("folder", "<data>");
    struct Row
    {
        const char* name;
        std::string entry;
        std::string fallback;
        std::string expected;
    };
    // Folder macros are expanded first, so "<user>" becomes HOME rather than the "user" property.
    // Placeholders are expanded next, and text they insert, such as "<data>", is not expanded
    // again. An empty string or list in the entry hides the macro's text. A per-variant object
    // yields only its "mac" member.
    for (const Row& row :
         {Row{"Missing", "{}", "{}", ""}, Row{"Inherited", "{}", R"({"text": "m"})", "m"},
          Row{"EmptyTextHidesMacro", R"({"text": ""})", R"({"text": "m"})", ""},
          Row{"EmptyListHidesMacro", R"({"text": []})", R"({"text": "m"})", ""},
          Row{"PerVariant", R"({"text": {"win": "w", "mac": "<user>P/<name>/"}})", "{}", "/home/tester/P/Alpha Tool/"},
          Row{"OtherVariantOnly", R"({"text": {"win": "w"}})", "{}", ""},
          Row{"EmptyVariantValue", R"({"text": {"mac": ""}})", "{}", ""},
          Row{"FolderMacrosFirst", R"({"text": "<user>x"})", "{}", "/home/tester/x"},
          Row{"PlaceholdersNotFolderExpanded", R"({"text": "<folder>x/<product_id>"})", "{}", "<data>x/42"}})
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GetInheritedString("mac", description, "text", ParseJson(row.entry), ParseJson(row.fallback)),
                  row.expected);
    }
}

TEST(GetMergedPropertiesTest, PutsEntryMembersOverMacro)
{
    ptree macro = ParseJson(R"({"properties": {"a": "1", "paths": {"folder": "Tools", "other": "o"}}})");
    ptree entry =
        ParseJson(R"({"properties": {"b": "2", "paths.folder": "Mine", "new.deep.leaf": "z", "a": {"k": "v"}}})");
    // Entry members go over the macro's by dotted path. "paths.folder" replaces just that leaf and
    // keeps "other", and "new.deep.leaf" creates nested nodes. An object "a" replaces the macro's
    // text. With no properties in the entry the macro's come back unchanged, and an empty string
    // yields none.
    EXPECT_EQ(JsonText(GetMergedProperties(entry, macro)),
              JsonText(ParseJson(R"({"a": {"k": "v"}, "paths": {"folder": "Mine", "other": "o"}, "b": "2",
                               "new": {"deep": {"leaf": "z"}}})")));
    EXPECT_EQ(JsonText(GetMergedProperties(ParseJson("{}"), macro)), JsonText(macro.get_child("properties")));
    EXPECT_TRUE(GetMergedProperties(ParseJson(R"({"properties": ""})"), ParseJson("{}")).empty());
}

TEST(GetMergedPropertiesTest, MemberWhoseNameIsNoPathIsSkipped)
{
    LogRecorder log("update_manager info\n");
    ptree macro = ParseJson(R"({"properties": {"a": "1"}})");
    // A name that is empty, starts or ends with a dot, or has two dots in a row is no usable path.
    // Each such member is dropped with its own warning, while the valid members still merge.
    ptree entry = ParseJson(
        R"({"properties": {"": "e", "b.": "x", "c..d": "y", ".e": "z", ".": "w", "ok.leaf": "2", "a": "3"}})");
    EXPECT_EQ(JsonText(GetMergedProperties(entry, macro)), JsonText(ParseJson(R"({"a": "3", "ok": {"leaf": "2"}})")));
    for (const char* name : {"", "b.", "c..d", ".e", "."})
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(log.Has("update_manager", LogLevel::Warning,
                            std::string("Property '") + name + "' skipped: its name is no path of properties"));
    }
}
} // namespace
