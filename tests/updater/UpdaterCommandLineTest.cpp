/*
 * Tests the updater's command-line parser by building UpdaterCommandLine from argument vectors and
 * checking IsValid, the SKU, server, affinity and relaunch arguments it keeps, and the usage text
 * it writes. Taken together, the two tables pin down the rules. Options match only exactly and as
 * separate words. An option takes the next word as its value even if that word looks like an
 * option. A later repeat replaces the earlier value. Unknown words before "--" are skipped. Every
 * word after the first "--" becomes a relaunch argument.
 */
#include "updater/UpdaterCommandLine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
using Brivane::Updater::UpdaterCommandLine;
using Arguments = std::vector<std::string>;

// Wraps each argument in brackets so that SCOPED_TRACE shows empty words and spaces;
// {"--product-sku", ""} prints as "[--product-sku][]".
std::string Joined(const Arguments& arguments)
{
    std::string text;
    for (const std::string& argument : arguments)
        text += "[" + argument + "]";
    return text;
}

// The comparison is byte for byte, including both trailing newlines, so a change to the wording
// must be made here as well.
TEST(UpdaterCommandLineTest, UsageTexts)
{
    std::ostringstream out;
    UpdaterCommandLine::WriteUsage(out);
    EXPECT_EQ(out.str(),
              "Usage: updater --product-sku SKU [--server URL] [--affinity AFFINITY] [-- RELAUNCH_ARG [RELAUNCH_ARG "
              "...]]\n"
              "Example: updater --product-sku myproduct --affinity staging -- \"/Application/Brivane/My Product.app\" "
              "myarg1 myarg2\n");
}

TEST(UpdaterCommandLineTest, ErrorsEndInTheUsageTexts)
{
    // Each row breaks one rule: no SKU, an option left without a value at the end, an empty SKU, a
    // SKU only after "--" where it is a relaunch argument, wrong case, a value joined with "=", or
    // a last SKU that is empty and overrides a good one.
    const Arguments cases[] = {
        {},
        {"--product-sku"},
        {"--product-sku", ""},
        {"--product-sku", "A", "--server"},
        {"--product-sku", "A", "--affinity"},
        {"--product-sku", "A", "--product-sku"},
        {"--server", "https://example.invalid"},
        {"--", "--product-sku", "A"},
        {"--PRODUCT-SKU", "A"},
        {"--product-sku=A"},
        {"--product-sku", "A", "--product-sku", ""},
    };
    for (const Arguments& arguments : cases)
    {
        SCOPED_TRACE(Joined(arguments));
        EXPECT_FALSE(UpdaterCommandLine(arguments).IsValid());
    }
}

TEST(UpdaterCommandLineTest, ValidLines)
{
    // In the last row every relaunch word is wrapped in double quotes, including an empty one and
    // a second "--". "\"quoted\"" already has its quotes and keeps just that one pair.
    const struct
    {
        Arguments arguments;
        std::string sku, server, affinity;
        Arguments relaunch;
    } cases[] = {
        {{"--product-sku", "A"}, "A", "", "", {}},
        {{"--product-sku", "A", "--server", "http://127.0.0.1:8080", "--affinity", "staging"},
         "A",
         "http://127.0.0.1:8080",
         "staging",
         {}},
        {{"-v", "extra", "--product-sku", "A"}, "A", "", "", {}},
        {{"--product-sku", "A", "--product-sku", "B", "--server", "x", "--server", ""}, "B", "", "", {}},
        {{"--server", "--affinity", "--product-sku", "A"}, "A", "--affinity", "", {}},
        {{"--product-sku", "--server"}, "--server", "", "", {}},
        {{"--product-sku", "A", "--"}, "A", "", "", {}},
        {{"--product-sku", "A", "--", "/opt/My Product/run", "--product-sku", "B", "", "\"quoted\"", "--"},
         "A",
         "",
         "",
         {"\"/opt/My Product/run\"", "\"--product-sku\"", "\"B\"", "\"\"", "\"quoted\"", "\"--\""}},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(Joined(row.arguments));
        const UpdaterCommandLine line(row.arguments);
        EXPECT_TRUE(line.IsValid());
        EXPECT_EQ(line.ProductSku(), row.sku);
        EXPECT_EQ(line.Server(), row.server);
        EXPECT_EQ(line.Affinity(), row.affinity);
        EXPECT_EQ(line.RelaunchArguments(), row.relaunch);
    }
}
} // namespace
