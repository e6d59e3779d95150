/*
 * Tests ReadFileContents and LoadXmlFile. LoadXmlFile reads a file into a caller-owned buffer and
 * parses it in place into a rapidxml document. It returns false for an empty, missing or
 * non-regular file. It throws CException with the file, the parser message and an excerpt of the
 * text at the error place. `ParseFailure` turns that exception into its text so tests can match
 * the message. Separate cases check the size limit, the nesting-depth limit including nesting
 * hidden from a simple scan, and refusal of pipes, directories and symlinks.
 */
#include "basictools/xml_tools/XmlFile.h"

#include "basictools/Exception.h"
#include "tests/support/NamedPipe.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace
{
using namespace Brivane::Testing;

std::string ParseFailure(const std::string& path)
{
    // rapidxml parses in place, so its nodes point into `buffer`, and the buffer must outlive the
    // document.
    rapidxml::xml_document<char> document;
    std::string buffer;
    try
    {
        LoadXmlFile(path, document, buffer, false);
    }
    catch (const Brivane::CException& error)
    {
        // Only CException is caught; any other exception type escapes and fails the test.
        return error.what();
    }
    return "no exception";
}

TEST(ReadFileContentsTest, ReadsEveryByte)
{
    TempDir dir;
    std::string bytes("a\0b\nc", 5);
    // The content has a NUL and a newline in its five bytes, so this checks the read is
    // byte-exact. A missing file gives an empty string instead of an error.
    EXPECT_EQ(ReadFileContents(dir.Write("f", bytes)), bytes);
    EXPECT_EQ(ReadFileContents(dir.File("missing")), "");
}

TEST(LoadXmlFileTest, ParsesInPlace)
{
    TempDir dir;
    rapidxml::xml_document<char> document;
    std::string buffer;
    ASSERT_TRUE(LoadXmlFile(dir.Write("a.xml", "<a><b>text</b></a>"), document, buffer, false));
    const rapidxml::xml_node<char>* a = document.first_node("a");
    ASSERT_NE(a, nullptr);
    const rapidxml::xml_node<char>* b = a->first_node("b");
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->value(), "text");
}

TEST(LoadXmlFileTest, EmptyOrMissingFileIsNotLoaded)
{
    TempDir dir;
    rapidxml::xml_document<char> document;
    std::string buffer = "old";
    EXPECT_FALSE(LoadXmlFile(dir.Write("empty.xml", ""), document, buffer, false));
    EXPECT_FALSE(LoadXmlFile(dir.File("missing.xml"), document, buffer, false));
    // The buffer is cleared even on failure, so nothing from an earlier load remains in it.
    EXPECT_EQ(buffer, "");
}

TEST(LoadXmlFileTest, ParseErrorNamesFileMessageAndPlace)
{
    TempDir dir;
    // The text stops inside open elements, so the parser reaches the end of data.
    std::string path = dir.Write("cut.xml", "<plist><dict><key>A</key><string>abc");
    std::string text = ParseFailure(path);
    EXPECT_EQ(
        text.rfind("Failed to parse file: " + path + "\nwith message: \"unexpected end of data\"\nat location: (", 0),
        0u)
        << text;
    // The source place is relative to the repository root, not the build machine's folder.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\(basictools/xml_tools/XmlFile\.cpp:\d+\)$)"))) << text;
}

TEST(LoadXmlFileTest, LocationStopsAtClosingBracketLineEndOrHundredCharacters)
{
    TempDir dir;
    struct Row
    {
        const char* name;
        std::string content;
        std::string location;
    };
    // The excerpt starts at the error place, the unquoted value 1. It runs through the first '>',
    // stops before a newline, or is cut at 100 characters. That gives "1>", "1", and "1" followed
    // by 99 x's.
    for (const Row& row : {Row{"bracket", "<a><b c=1></b></a>", "1>"}, Row{"lineEnd", "<a><b c=1\n></b></a>", "1"},
                           Row{"hundred", "<a><b c=1" + std::string(150, 'x'), "1" + std::string(99, 'x')}})
    {
        SCOPED_TRACE(row.name);
        std::string path = dir.Write("bad.xml", row.content);
        std::string text = ParseFailure(path);
        std::string expected = "Failed to parse file: " + path +
                               "\nwith message: \"expected ' or \"\"\nat location: " + row.location + "(";
        EXPECT_EQ(text.substr(0, expected.size()), expected);
    }
}

TEST(LoadXmlFileTest, DeepNestingIsAParseError)
{
    TempDir dir;
    std::string deep;
    // 100000 unclosed openings must give a depth error rather than exhausting the stack during
    // parsing.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    std::string text = ParseFailure(dir.Write("deep.xml", deep));
    EXPECT_NE(text.find("with message: \"element nesting too deep\""), std::string::npos) << text.substr(0, 200);
}

std::string Repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Each hides deep nesting from a guard that does not read the text as the parser does: a quote in a
// name, a comment or instruction whose end seems to follow its start at once, closings inside a DOCTYPE
// subset. Each file is a few hundred KB, deep enough to overflow the parser's stack.
TEST(LoadXmlFileTest, HiddenDeepNestingIsAParseError)
{
    TempDir dir;
    // 60000 levels of "<b>" is about 180 KB of openings.
    const int levels = 60000;
    struct Row
    {
        const char* name;
        std::string content;
    };
    for (const Row& row :
         {Row{"quoteInAName", "<a\"" + Repeated("<b>", levels)},
          Row{"quoteInAnAttributeName", "<a b\"='x'>" + Repeated("<b>", levels)},
          Row{"comment", "<a><!-->" + Repeated("</x>", levels) + "-->" + Repeated("<b>", levels)},
          Row{"instruction", "<a><?>" + Repeated("</x>", levels) + "?>" + Repeated("<b>", levels)},
          Row{"doctype", "<!DOCTYPE d [" + Repeated("</x>", levels) + "]><a>" + Repeated("<b>", levels)}})
    {
        SCOPED_TRACE(row.name);
        for (bool fullParse : {false, true})
        {
            SCOPED_TRACE(fullParse);
            rapidxml::xml_document<char> document;
            std::string buffer;
            std::string text = "no exception";
            try
            {
                // The last argument selects full parsing.
                LoadXmlFile(dir.Write("deep.xml", row.content), document, buffer, fullParse);
            }
            catch (const Brivane::CException& error)
            {
                text = error.what();
            }
            // Full parsing refuses an instruction without a target before it reaches the nesting.
            std::string expected =
                fullParse && row.name == std::string("instruction") ? "expected PI target" : "element nesting too deep";
            EXPECT_NE(text.find("with message: \"" + expected + "\""), std::string::npos) << text.substr(0, 200);
        }
    }
}

TEST(LoadXmlFileTest, ModerateNestingAndCommentsAreFine)
{
    TempDir dir;
    // The comment holding '<' characters, the declaration, the quoted '>' in an attribute and 200
    // CDATA sections must not count as nesting. 200 levels must stay under the limit.
    std::string nested = "<!-- <<<<<<<< --><?xml version=\"1.0\"?><r a=\">\">";
    for (int i = 0; i < 200; ++i)
        nested += "<a><![CDATA[<x><y>]]><e/>";
    for (int i = 0; i < 200; ++i)
        nested += "</a>";
    nested += "</r>";
    rapidxml::xml_document<char> document;
    std::string buffer;
    EXPECT_TRUE(LoadXmlFile(dir.Write("ok.xml", nested), document, buffer, false));
}

TEST(LoadXmlFileTest, OversizedFileIsAParseError)
{
    TempDir dir;
    // One byte over the limit is enough to be refused with a parse error.
    std::string big(kMaxXmlFileSize + 1, ' ');
    std::string text = ParseFailure(dir.Write("big.xml", big));
    EXPECT_NE(text.find("file larger than"), std::string::npos) << text;
}

TEST(LoadXmlFileTest, OnlyRegularFilesAreRead)
{
    TempDir dir;
    NamedPipe pipe(dir.File("fifo.xml"));
    std::string link = dir.File("link.xml");
    std::filesystem::create_symlink(dir.Write("real.xml", "<a/>"), link);
    // A FIFO, a directory and a symlink to a valid XML file are all refused, so a link is rejected
    // even when its target would load.
    for (const std::string& path : {pipe.Path(), dir.Path().string(), link})
    {
        SCOPED_TRACE(path);
        rapidxml::xml_document<char> document;
        std::string buffer;
        bool loaded = true;
        std::string content = "unread";
        // Reading a FIFO can block until a writer opens it; running the calls inside this helper
        // requires them to finish without waiting on the pipe.
        EXPECT_TRUE(EndsWithoutWaitingOn(pipe,
                                         [&]
                                         {
                                             loaded = LoadXmlFile(path, document, buffer, false);
                                             content = ReadFileContents(path);
                                         }));
        EXPECT_FALSE(loaded);
        EXPECT_EQ(content, "");
    }
}
} // namespace
