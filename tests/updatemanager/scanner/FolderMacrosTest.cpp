/*
 * Tests ExpandFolderMacros with HOME either set or unset. "<data>" becomes "/Library/", and
 * "<pf64>" and "<pf86>" become nothing. "<user>" becomes HOME followed by "/", or "~/" when HOME
 * is unset.
 */
#include "updatemanager/src/scanner/FolderMacros.h"

#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using namespace Brivane::UpdateManager;
using Brivane::Testing::ScopedEnvironment;

struct MacroCase
{
    const char* name;
    std::optional<std::string> home;
    std::string text;
    std::string expanded;
};

void PrintTo(const MacroCase& row, std::ostream* out)
{
    *out << row.name;
}

class FolderMacrosTest : public testing::TestWithParam<MacroCase>
{
};

TEST_P(FolderMacrosTest, Expands)
{
    ScopedEnvironment home("HOME", GetParam().home);
    EXPECT_EQ(ExpandFolderMacros(GetParam().text), GetParam().expanded);
}

const std::optional<std::string> kHome = std::string("/home/tester");

// Matching is exact and case-sensitive, and unknown names stay as written. A "<" without a closing
// ">" is left alone. In "<<data>" nothing matches, so the text stays whole. Text inserted from
// HOME is not scanned again, so the "<data>" inside it survives.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderMacrosTest,
    testing::Values(MacroCase{"Empty", kHome, "", ""}, MacroCase{"Data", kHome, "<data>Shared", "/Library/Shared"},
                    MacroCase{"ProgramFiles64", kHome, "<pf64>Apps", "Apps"},
                    MacroCase{"ProgramFiles86", kHome, "<pf86>Apps", "Apps"},
                    MacroCase{"User", kHome, "<user>Library", "/home/tester/Library"},
                    MacroCase{"UserWithoutHome", std::nullopt, "<user>Library", "~/Library"},
                    MacroCase{"Several", kHome, "<user>a/<data>b", "/home/tester/a//Library/b"},
                    MacroCase{"OtherName", kHome, "<home>x", "<home>x"},
                    MacroCase{"CaseSensitive", kHome, "<DATA>x", "<DATA>x"},
                    MacroCase{"NoClosingBracket", kHome, "a<b", "a<b"},
                    MacroCase{"OtherNameThenMacro", kHome, "<x><data>", "<x>/Library/"},
                    MacroCase{"OpeningInsideCandidate", kHome, "<<data>", "<<data>"},
                    MacroCase{"InsertedTextNotScanned", std::string("/h/<data>"), "<user>x", "/h/<data>/x"}),
    [](const testing::TestParamInfo<MacroCase>& info) { return std::string(info.param.name); });
} // namespace
