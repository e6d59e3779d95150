/*
 * Tests the JSON reader's limits and error messages, for both streams and files. ErrorOf turns a
 * parse failure into its message text, which lets rows compare errors directly. Nesting is
 * measured by open brackets and braces outside strings, and sizes are checked against
 * kMaxJsonTextSize. File reads must refuse anything that is not a regular file, and must not block
 * on a FIFO.
 */
#include "basictools/JsonFile.h"

#include "tests/support/NamedPipe.h"
#include "tests/support/TempDir.h"

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace
{
using namespace Brivane;
using namespace Brivane::Testing;

// Puts depth opening brackets before inner and the same number of closing ones after it; Nested(2,
// "x") is "[[x]]".
std::string Nested(std::size_t depth, const std::string& inner = "")
{
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// The reader's message for `text`, empty when it reads.
std::string ErrorOf(const std::string& text, const std::string& sourceName)
{
    std::istringstream in(text);
    boost::property_tree::ptree tree;
    try
    {
        ReadJsonStream(in, tree, sourceName);
    }
    catch (const boost::property_tree::json_parser_error& error)
    {
        return error.what();
    }
    return "";
}

TEST(JsonFileTest, NestingLimit)
{
    struct Row
    {
        const char* name;
        std::string text;
        std::string error;
    };
    // The failing rows start with a newline, so "(2)" shows that the message carries the line
    // where the depth was exceeded.
    const std::string tooDeep = "<unspecified file>(2): nesting deeper than 256 levels";
    // Exactly kMaxJsonNestingDepth levels read and one more fails. Brackets inside a string,
    // escaped quote included, are not counted. Two sibling arrays of depth 255 inside one outer
    // array each reach 256 only, because levels that have closed no longer count.
    for (const Row& row :
         {Row{"AtLimit", Nested(kMaxJsonNestingDepth), ""},
          Row{"PastLimit", "\n" + Nested(kMaxJsonNestingDepth + 1), tooDeep},
          Row{"ObjectsCount", "\n" + std::string(kMaxJsonNestingDepth + 1, '{'), tooDeep},
          Row{"BracketsInStringsDoNotCount", Nested(kMaxJsonNestingDepth, "\"" + std::string(300, '[') + "\\\"[\""),
              ""},
          Row{"ClosedLevelsDoNotCount",
              "[" + Nested(kMaxJsonNestingDepth - 1) + "," + Nested(kMaxJsonNestingDepth - 1) + "]", ""}})
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ErrorOf(row.text, ""), row.error);
    }
}

TEST(JsonFileTest, MessagesNameTheSource)
{
    // Lines count from 1, and an empty source name is shown as <unspecified file>.
    EXPECT_EQ(ErrorOf("{\n\"a\": }", "def.json"), "def.json(2): expected value");
    EXPECT_EQ(ErrorOf("", ""), "<unspecified file>(1): expected value");
    // An oversized stream is refused before parsing, so its message has no line number.
    EXPECT_EQ(ErrorOf(std::string(kMaxJsonTextSize + 1, ' '), "big.json"), "big.json: file larger than 16777216 bytes");
}

TEST(JsonFileTest, ReadsRegularFilesOnly)
{
    TempDir dir;
    boost::property_tree::ptree tree;
    ReadJsonFile(dir.Write("v.json", R"({"version": "1.0.0"})"), tree);
    EXPECT_EQ(tree.get<std::string>("version"), "1.0.0");
    // Opening a FIFO for reading blocks until a writer appears, so the reader must turn it away
    // before opening it.
    NamedPipe pipe(dir.File("pipe.json"));
    std::string link = dir.File("link.json");
    // The link points to a valid JSON file, yet it must still be refused as not a regular file.
    std::filesystem::create_symlink(dir.File("v.json"), link);
    std::string big = dir.Write("big.json", "");
    // One byte past the limit, produced by resize_file so no content has to be written.
    std::filesystem::resize_file(big, kMaxJsonTextSize + 1);
    struct Row
    {
        std::string path;
        std::string error;
    };
    for (const Row& row : {Row{dir.File("missing.json"), "cannot open file"},
                           Row{dir.Path().string(), "not a regular file"}, Row{pipe.Path(), "not a regular file"},
                           Row{link, "not a regular file"}, Row{big, "file larger than 16777216 bytes"}})
    {
        SCOPED_TRACE(row.path);
        // Pre-set so that a read which threw nothing leaves "read" and fails the comparison.
        std::string error = "read";
        EXPECT_TRUE(EndsWithoutWaitingOn(pipe,
                                         [&]
                                         {
                                             try
                                             {
                                                 ReadJsonFile(row.path, tree);
                                             }
                                             catch (const boost::property_tree::json_parser_error& failure)
                                             {
                                                 error = failure.what();
                                             }
                                         }));
        // Each message is the path, a colon and a space, then the reason.
        EXPECT_EQ(error, row.path + ": " + row.error);
    }
}
} // namespace
