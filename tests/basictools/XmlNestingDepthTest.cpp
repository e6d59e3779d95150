#include "basictools/xml_tools/XmlNestingDepth.h"

#include <rapidxml/rapidxml.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace
{
using Brivane::XmlNestingDepth;

// Full parsing reads the text as parse_full does; its closing-tag check only adds errors, and is left out so
// that the closings appended below fit every element.
constexpr int kFullReading = rapidxml::parse_full & ~rapidxml::parse_validate_closing_tags;

int GuardDepth(const std::string& text, int flags)
{
    const char* tooDeep = nullptr;
    return XmlNestingDepth(text.c_str(), flags, 1000000, tooDeep);
}

int TreeDepth(const rapidxml::xml_node<char>& node)
{
    int deepest = 0;
    for (const rapidxml::xml_node<char>* child = node.first_node(); child; child = child->next_sibling())
    {
        if (child->type() == rapidxml::node_element)
            deepest = std::max(deepest, 1 + TreeDepth(*child));
    }
    return deepest;
}

enum class Parse
{
    Complete,
    EndedEarly, // the text ended inside something
    Failed,     // an error before the end
};

template <int Flags>
Parse ParseText(std::string text, int& depth)
{
    rapidxml::xml_document<char> document;
    try
    {
        document.parse<Flags>(text.data());
    }
    catch (const rapidxml::parse_error& error)
    {
        return error.where<char>() == text.data() + text.size() ? Parse::EndedEarly : Parse::Failed;
    }
    depth = TreeDepth(document);
    return Parse::Complete;
}

std::string Closings(int count)
{
    std::string closings;
    for (int i = 0; i < count; ++i)
        closings += "</>";
    return closings;
}

// The deepest nesting the parser reaches on `text`, errors included: after each ">" of the text (and at its
// start), the prefix is closed with as many "</>" as it has open elements, found by bisection, and the depth
// of the tree it parses to is taken. After the ">" that opens the deepest element the prefix is such a text;
// "</>" can end no comment, value or other construct, so a prefix cut inside one never parses.
template <int Flags>
int ParserDepth(const std::string& text)
{
    int deepest = 0;
    for (std::size_t cut = 0; cut <= text.size(); ++cut)
    {
        if (cut > 0 && text[cut - 1] != '>')
            continue;
        std::string prefix = text.substr(0, cut);
        int low = 0;
        int high = static_cast<int>(std::count(prefix.begin(), prefix.end(), '<'));
        int depth = 0;
        while (low < high)
        {
            int middle = (low + high) / 2;
            if (ParseText<Flags>(prefix + Closings(middle), depth) == Parse::EndedEarly)
                low = middle + 1;
            else
                high = middle;
        }
        if (ParseText<Flags>(prefix + Closings(low), depth) == Parse::Complete)
            deepest = std::max(deepest, depth);
    }
    return deepest;
}

struct Reading
{
    const char* name;
    std::string text;
    int depth;
};

void PrintTo(const Reading& row, std::ostream* out)
{
    *out << row.name;
}

class XmlNestingDepthTest : public testing::TestWithParam<Reading>
{
};

TEST_P(XmlNestingDepthTest, FollowsTheParser)
{
    const Reading& row = GetParam();
    EXPECT_EQ(GuardDepth(row.text, rapidxml::parse_default), row.depth);
    EXPECT_EQ(ParserDepth<rapidxml::parse_default>(row.text), row.depth);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlNestingDepthTest,
    testing::Values(Reading{"Plain", "<a><b><c/></b><b/></a>", 3}, Reading{"Empty", "", 0},
                    Reading{"QuoteInAnElementName", "<a\"><b><c>\"</c></b></a>", 3},
                    Reading{"QuoteInAnAttributeName", "<a b\"='x'><b><c>\"</c></b></a>", 3},
                    Reading{"QuotedValueHidesTags", "<a b='<c><d>' c=\"'<e>\"><f/></a>", 2},
                    Reading{"CommentThatLooksClosedAtOnce", "<a><!--></a></a>--><b><c/></b></a>", 3},
                    Reading{"InstructionThatLooksClosedAtOnce", "<a><?></a></a>?><b><c/></b></a>", 3},
                    Reading{"ClosingsInsideADoctypeSubset", "<!DOCTYPE d [ <!ENTITY x '>'> </a></a> ]><a><b/></a>", 2},
                    Reading{"OtherBangNodeEndsAtItsBracket", "<a><!x</a>><b/></a>", 2},
                    Reading{"CdataHidesTags", "<a><![CDATA[</a><b>]]><c/></a>", 2},
                    Reading{"BracketInANameIsAName", "<a<b><c/></a<b>", 2},
                    Reading{"ErrorEndsTheReading", "<a><b><c>x</c></b><d e></a>", 3},
                    Reading{"ByteOrderMark", "\xEF\xBB\xBF<a><b/></a>", 2}),
    [](const testing::TestParamInfo<Reading>& info) { return std::string(info.param.name); });

TEST(XmlNestingDepthLimitTest, PointsAtTheElementThatPassesIt)
{
    std::string text = "<a><b><c><d/></c></b></a>";
    const char* tooDeep = nullptr;
    EXPECT_EQ(XmlNestingDepth(text.c_str(), rapidxml::parse_default, 4, tooDeep), 4);
    EXPECT_EQ(tooDeep, nullptr);
    EXPECT_EQ(XmlNestingDepth(text.c_str(), rapidxml::parse_default, 2, tooDeep), 3);
    EXPECT_EQ(tooDeep, text.c_str() + 6);
}

TEST(XmlNestingDepthLimitTest, DeclarationAttributesCountOnlyWhenTheParserReadsThem)
{
    // Read as attributes, the declaration ends after its quoted "?>"; skipped, it ends inside the quotes.
    std::string text = "<?xml v='?><a><a><a>' ?><b/>";
    EXPECT_EQ(GuardDepth(text, rapidxml::parse_full), 1);
    EXPECT_EQ(ParserDepth<kFullReading>(text), 1);
    EXPECT_EQ(GuardDepth(text, rapidxml::parse_default), 4);
    EXPECT_EQ(ParserDepth<rapidxml::parse_default>(text), 4);
}

// Elements, text and pieces that the parser reads in more than one way, mixed at random.
std::string GeneratedText(std::mt19937& random)
{
    static const char* const elements[] = {"<a>",  "<a b='1'>", "<a b=\"2\">", "<b/>", "<c d = 'v' e=\"w\"/>",
                                           "<a\"", "<a'",       "<a<b>"};
    static const char* const closings[] = {"</a>", "</a >", "</ a>", "</a<b>"};
    static const char* const others[] = {"\"",
                                         "'",
                                         "=",
                                         " ",
                                         "\n",
                                         "\t",
                                         "x",
                                         "<",
                                         ">",
                                         "/",
                                         "/>",
                                         "</",
                                         "?",
                                         "!",
                                         "-",
                                         "[",
                                         "]",
                                         "<!-->",
                                         "<!--",
                                         "--",
                                         "-->",
                                         "<?>",
                                         "<?",
                                         "?>",
                                         "<?xml ",
                                         "<?xml a='?>' ?>",
                                         "<?pi x?>",
                                         "<!DOCTYPE d [",
                                         "<!DOCTYPE d>",
                                         "<![CDATA[",
                                         "]]>",
                                         "<!x>",
                                         "<!",
                                         "&amp;",
                                         "&#60;",
                                         "&#x3c;",
                                         "&",
                                         ";",
                                         "\xEF\xBB\xBF"};
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<std::size_t> pieceCount(1, 80);
    std::uniform_int_distribution<int> byte(1, 255);
    auto any = [&random](const auto& list)
    { return list[std::uniform_int_distribution<std::size_t>(0, std::size(list) - 1)(random)]; };
    std::string text;
    for (std::size_t i = pieceCount(random); i > 0; --i)
    {
        int chosen = kind(random);
        if (chosen < 4)
            text += any(elements);
        else if (chosen < 6)
            text += any(closings);
        else if (chosen < 9)
            text += any(others);
        else
            text += static_cast<char>(byte(random));
    }
    return text;
}

// The guard never counts less than the parser reaches; where no character reference can stop the parser
// (which the guard does not expand), it counts exactly as much.
TEST(XmlNestingDepthPropertyTest, NeverBelowTheParserOnGeneratedTexts)
{
    std::mt19937 random(20241216);
    int deepTexts = 0;
    for (int i = 0; i < 2000; ++i)
    {
        std::string text = GeneratedText(random);
        SCOPED_TRACE(testing::Message() << "text " << i << ": " << text);
        int defaultDepth = ParserDepth<rapidxml::parse_default>(text);
        int fullDepth = ParserDepth<kFullReading>(text);
        int guardDefault = GuardDepth(text, rapidxml::parse_default);
        int guardFull = GuardDepth(text, rapidxml::parse_full);
        EXPECT_GE(guardDefault, defaultDepth);
        EXPECT_GE(guardFull, fullDepth);
        if (text.find('&') == std::string::npos)
        {
            EXPECT_EQ(guardDefault, defaultDepth);
            EXPECT_EQ(guardFull, fullDepth);
        }
        deepTexts += defaultDepth >= 3 ? 1 : 0;
        if (HasFailure())
            return;
    }
    EXPECT_GT(deepTexts, 100) << "the generated texts nest too little to show anything";
}
} // namespace
