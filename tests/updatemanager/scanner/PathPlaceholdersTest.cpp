/*
 * Tests ExpandPathPlaceholders against one description whose key is DEV-12/firmware. "<name>" and
 * "<type>" come from the description, and "<sku>" and "<product_id>" both give the key. Any other
 * name is looked up among the properties.
 */
#include "updatemanager/src/scanner/PathPlaceholders.h"

#include <gtest/gtest.h>

namespace
{
using namespace Brivane::UpdateManager;

struct PlaceholderCase
{
    const char* name;
    std::string text;
    std::string expanded;
};

void PrintTo(const PlaceholderCase& row, std::ostream* out)
{
    *out << row.name;
}

class PathPlaceholdersTest : public testing::TestWithParam<PlaceholderCase>
{
protected:
    // Each property covers an edge case. "twice" appears twice, "nested" has a child but no text
    // of its own, "user" shares a folder macro's name, and "loop" holds a placeholder.
    static ProductDescription Description()
    {
        ProductDescription description(ProductKey("DEV-12", "firmware"), "Beta Box", NotInstalledVersion, "");
        description.properties.put("folder", "Beta");
        description.properties.add("twice", "1");
        description.properties.add("twice", "2");
        description.properties.put("nested.inner", "x");
        description.properties.put("user", "/override/");
        description.properties.put("loop", "<name>");
        return description;
    }
};

TEST_P(PathPlaceholdersTest, Expands)
{
    EXPECT_EQ(ExpandPathPlaceholders(GetParam().text, Description()), GetParam().expanded);
}

// A property is used only when its name appears once at the top level, and one without text of its
// own gives an empty string. Replacement text is not scanned again. Folder macros such as "<data>"
// are left untouched. An unclosed "<" ends the expansion and leaves the rest as written.
INSTANTIATE_TEST_SUITE_P(Cases, PathPlaceholdersTest,
                         testing::Values(PlaceholderCase{"KeyAndName", "<name>/<sku>/<product_id>/<type>",
                                                         "Beta Box/DEV-12/DEV-12/firmware"},
                                         PlaceholderCase{"Property", "/Apps/<folder>/", "/Apps/Beta/"},
                                         PlaceholderCase{"PropertyNamedTwice", "<twice>", "<twice>"},
                                         PlaceholderCase{"PropertyNotDirect", "<inner>", "<inner>"},
                                         PlaceholderCase{"PropertyWithoutText", "a<nested>b", "ab"},
                                         PlaceholderCase{"ReplacementNotScanned", "<loop>", "<name>"},
                                         PlaceholderCase{"PropertyNamedLikeFolderMacro", "<user>x", "/override/x"},
                                         PlaceholderCase{"FolderMacroLeft", "<data>x", "<data>x"},
                                         PlaceholderCase{"CaseSensitive", "<Name>", "<Name>"},
                                         PlaceholderCase{"UnknownBetweenKnown", "<name><unknown><type>",
                                                         "Beta Box<unknown>firmware"},
                                         PlaceholderCase{"NoClosingBracketEnds", "<name>a<b<type", "Beta Boxa<b<type"}),
                         [](const testing::TestParamInfo<PlaceholderCase>& info)
                         { return std::string(info.param.name); });
} // namespace
