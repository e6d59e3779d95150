/*
 * Tests VersionToNumber. It packs up to four dot-separated parts of 16 bits each into one 64-bit
 * number, with the first part highest, so the numbers compare the way the versions do.
 */
#include "updatemanager/src/records/VersionNumber.h"

#include <gtest/gtest.h>

namespace
{
using Brivane::UpdateManager::VersionToNumber;

std::uint64_t Parts(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d)
{
    return a << 48 | b << 32 | c << 16 | d;
}

TEST(VersionToNumberTest, Table)
{
    struct Row
    {
        const char* text;
        std::uint64_t number;
    };
    // From the rows, at least two parts are needed and parts after the fourth are ignored. An
    // empty, out-of-range or blank-padded part gives 0, a leading "+" is accepted, and "-1" wraps
    // to 65535.
    for (Row row :
         {Row{"1.2", Parts(1, 2, 0, 0)}, Row{"1.2.3.4", Parts(1, 2, 3, 4)}, Row{"1.2.3.4.5", Parts(1, 2, 3, 4)},
          Row{"1.2.3.4.x", Parts(1, 2, 3, 4)}, Row{"+1.2", Parts(1, 2, 0, 0)}, Row{"1.-1", Parts(1, 65535, 0, 0)},
          Row{"65535.65535.65535.65535", ~std::uint64_t{0}}, Row{"0.0", 0}, Row{"1", 0}, Row{"", 0}, Row{"1..2", 0},
          Row{"1.2.x", 0}, Row{"1.65536", 0}, Row{" 1.2", 0}, Row{"1.2 ", 0}, Row{"1.+-2", 0}, Row{"1.+", 0},
          Row{"1.2.", 0}, Row{"00001.0002", Parts(1, 2, 0, 0)}})
    {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(VersionToNumber(row.text), row.number);
    }
}

TEST(VersionToNumberTest, ComparesPartByPart)
{
    EXPECT_GT(VersionToNumber("2.0"), VersionToNumber("1.999.999"));
    EXPECT_GT(VersionToNumber("1.10"), VersionToNumber("1.9.65535.65535"));
    EXPECT_EQ(VersionToNumber("1.2"), VersionToNumber("1.2.0.0"));
}
} // namespace
