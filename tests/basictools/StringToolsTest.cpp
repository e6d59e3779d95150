/*
 * Tests SplitString, ReplaceAll and WithControlsEscaped. SplitString runs through a table of named
 * cases, each printing as its name. The table covers the mode that splits on any delimiter
 * character and the mode that splits on the whole delimiter string, together with the piece limit
 * and empty inputs.
 */
#include "basictools/StringTools.h"

#include <gtest/gtest.h>

namespace
{
using Pieces = std::vector<std::string>;

struct SplitCase
{
    const char* name;
    std::string text;
    std::string delimiters;
    bool whole;
    std::size_t maxPieces;
    Pieces expected;
};

void PrintTo(const SplitCase& row, std::ostream* out)
{
    *out << row.name;
}

class SplitStringTest : public testing::TestWithParam<SplitCase>
{
};

TEST_P(SplitStringTest, GivesThePieces)
{
    const SplitCase& row = GetParam();
    // `out` starts with a piece already in it, so the test checks that SplitString appends to the
    // vector rather than clearing it.
    Pieces out = {"kept"};
    SplitString(row.text.data(), row.text.size(), out, row.delimiters.data(), row.delimiters.size(), row.whole,
                row.maxPieces);
    Pieces expected = {"kept"};
    expected.insert(expected.end(), row.expected.begin(), row.expected.end());
    EXPECT_EQ(out, expected);
}

constexpr std::size_t kAll = kUnlimitedPieces;

// With `whole` false, each delimiter character separates pieces and empty pieces are dropped. With
// `whole` true, the delimiter string must match in full and empty pieces are kept, so ";a;;b;"
// gives "a", "", "b", "". In both modes the limit cuts off everything after that many pieces.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitStringTest,
    testing::Values(SplitCase{"AnyOfDropsEmptyPieces", ";a;;b;", ";", false, kAll, {"a", "b"}},
                    SplitCase{"AnyOfSeveralSeparators", " \tweb \t warning ", "\t ", false, kAll, {"web", "warning"}},
                    SplitCase{"AnyOfEmptyText", "", ";", false, kAll, {}},
                    SplitCase{"AnyOfOnlySeparators", ";;;", ";", false, kAll, {}},
                    SplitCase{"AnyOfEmptyDelimiters", "a;b", "", false, kAll, {"a;b"}},
                    SplitCase{"AnyOfLimitDropsTheRest", "1.2.3.4", ".", false, 2, {"1", "2"}},
                    SplitCase{"AnyOfLimitZero", "1.2", ".", false, 0, {}},
                    SplitCase{"WholeKeepsEmptyPieces", ";a;;b;", ";", true, kAll, {"a", "", "b", ""}},
                    SplitCase{"WholeMultiCharacterDelimiter", "a--b-c--", "--", true, kAll, {"a", "b-c", ""}},
                    SplitCase{"WholeShorterThanDelimiter", "a", "--", true, kAll, {"a"}},
                    SplitCase{"WholeEmptyText", "", ";", true, kAll, {""}},
                    SplitCase{"WholeLimit", "a;b;c", ";", true, 2, {"a", "b"}},
                    SplitCase{"WholeLimitZero", "a;b", ";", true, 0, {}},
                    SplitCase{"WholeEmptyDelimiterIsOnePiece", "abc", "", true, kAll, {"abc"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(ReplaceAllTest, ReplacementsAreNotSearchedAgain)
{
    bool changed = false;
    // The first "/./" at index 0 becomes "/". Scanning resumes at index 3 of the input, so the
    // overlapping match at index 2 is not found, and "/" + "./" gives "/./".
    EXPECT_EQ(ReplaceAll("/././", "/./", "/", changed), "/./");
    EXPECT_TRUE(changed);
}

TEST(ReplaceAllTest, TextWithoutMatchIsUnchanged)
{
    for (bool before : {false, true})
    {
        SCOPED_TRACE(before);
        // `changed` starts true on the second pass, so this checks that the function sets it to
        // false rather than leaving it as it was.
        bool changed = before;
        EXPECT_EQ(ReplaceAll("/usr/bin", "/./", "/", changed), "/usr/bin");
        EXPECT_FALSE(changed);
    }
}

TEST(ReplaceAllTest, ReplacementContainingTheSearchTextEnds)
{
    bool changed = false;
    // Each match is skipped once replaced, so each "a" becomes "aa" exactly once and the loop
    // ends.
    EXPECT_EQ(ReplaceAll("aa", "a", "aa", changed), "aaaa");
}

TEST(WithControlsEscapedTest, ControlCharactersAndBackslashesBecomeHexEscapes)
{
    struct Row
    {
        std::string text;
        std::string escaped;
    };
    // Control bytes, DEL and the backslash become lowercase \xNN. Printable ASCII, the double
    // quote and UTF-8 bytes of 0x80 and above pass through unchanged.
    for (const Row& row : {Row{"Product.app/Info.plist", "Product.app/Info.plist"},
                           Row{"a\x1b[31mred\r\nfake | line", "a\\x1b[31mred\\x0d\\x0afake | line"},
                           Row{std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\x09del\\x7f"},
                           Row{"back\\slash \"q\" & \xc3\xa9", "back\\x5cslash \"q\" & \xc3\xa9"}})
    {
        SCOPED_TRACE(row.escaped);
        EXPECT_EQ(WithControlsEscaped(row.text), row.escaped);
    }
}
} // namespace
