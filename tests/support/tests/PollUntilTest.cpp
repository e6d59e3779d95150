/*
 * Checks that PollUntil asks its condition again and again until it answers true, and that a zero
 * limit still asks once before answering false.
 */
#include "tests/support/PollUntil.h"

#include <gtest/gtest.h>

namespace
{
using Brivane::Testing::PollUntil;
using namespace std::chrono_literals;

TEST(PollUntilTest, AsksUntilTheAnswerIsTrue)
{
    int asked = 0;
    EXPECT_TRUE(PollUntil([&] { return ++asked == 3; }, 60s, 1ms));
    EXPECT_EQ(asked, 3);
}

TEST(PollUntilTest, AnswersFalseOnceTheLimitHasPassed)
{
    int asked = 0;
    EXPECT_FALSE(PollUntil([&] { return ++asked > 1; }, 0ms));
    EXPECT_EQ(asked, 1) << "a limit that has passed still gets one question";
}
} // namespace
