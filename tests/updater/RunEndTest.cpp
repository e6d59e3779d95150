#include "updater/RunEnd.h"

#include <gtest/gtest.h>

namespace
{
using namespace Brivane::Updater;

// What each end of a run makes of the relaunch and of the exit status.
TEST(RunEndTest, EachEndRelaunchesOrGivesItsStatus)
{
    const struct
    {
        RunEnd end;
        bool relaunches;
        bool completes;
        int status;
    } cases[] = {
        {RunEnd::Closed, false, false, 0},
        {RunEnd::Completed, true, true, 0},
        {RunEnd::Failed, true, false, 0},
        {RunEnd::CannotBegin, false, false, 1},
        {RunEnd::AnotherRunUpdates, false, false, 0},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(static_cast<int>(row.end));
        EXPECT_EQ(RelaunchesProduct(row.end), row.relaunches);
        EXPECT_EQ(CompletesUpdate(row.end), row.completes);
        EXPECT_EQ(ExitStatus(row.end), row.status);
    }
}
} // namespace
