/*
 * Checks DownloadQueue, the order in which product downloads run. Enter puts a key in line and
 * says whether it must wait and which head a head launch stops; Leave takes a key out and names
 * the entry to launch next when the head goes. Keys pass through a resolver first, so an alias
 * finds its target's entry while the entry keeps the key it was queued with. Each case replays its
 * steps on a fresh queue and then compares the final order.
 */
#include "updatemanager/src/manager/DownloadQueue.h"

#include "updatemanager/src/manager/LaunchDownloadFlags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Brivane::UpdateManager;
using Keys = std::vector<std::string>;

// One call on the queue and what it must answer: an Enter (waits, the head it stops) or a Leave (the next head).
struct Step
{
    enum class Call
    {
        Enter,
        Leave,
    };
    Call call;
    std::string key;
    int flags;
    bool waits;         // Enter
    std::string result; // Enter: the head to stop; Leave: the entry to launch next ("" for none)
};

// Builds an Enter step; stopping stays empty unless a head launch is expected to stop the current
// head.
Step Enter(const std::string& key, int flags, bool waits, const std::string& stopping = "")
{
    return Step{Step::Call::Enter, key, flags, waits, stopping};
}

Step Leave(const std::string& key, const std::string& next = "")
{
    return Step{Step::Call::Leave, key, 0, false, next};
}

struct QueueCase
{
    const char* name;
    std::vector<Step> steps;
    Keys entries; // head first, as the callers gave the keys
};

// "OLD" stands for "A".
ProductKey Resolve(const ProductKey& key)
{
    // The type is kept, so "OLD"/soft resolves to "A"/soft, the type every step uses.
    return key.key == "OLD" ? ProductKey("A", key.type) : key;
}

// Lists the key each entry was queued with, head first, to compare with a case's expected order.
Keys KeysOf(const DownloadQueue& queue)
{
    Keys keys;
    for (const DownloadQueueEntry& entry : queue.Entries())
        keys.push_back(entry.key.key);
    return keys;
}

constexpr int kHead = LaunchDownloadFlags::QueueHead;

TEST(DownloadQueueTest, LaunchesWaitTheirTurnAndEndsPassTheHeadOn)
{
    // With the QueueHead flag a launch goes to the front and the stopped old head moves to second:
    // A then B, followed by C as head, gives C, A, B. Once the new head leaves, the stopped one
    // runs again.
    for (const QueueCase& row : {
             QueueCase{"FirstRunsAtOnce", {Enter("A", 0, false)}, {"A"}},
             QueueCase{"SecondWaits", {Enter("A", 0, false), Enter("B", 0, true)}, {"A", "B"}},
             QueueCase{"RelaunchOfTheHeadRuns",
                       {Enter("A", 0, false), Enter("B", 0, true), Enter("A", 0, false)},
                       {"A", "B"}},
             QueueCase{"RelaunchOfAWaitingOneKeepsItsPlace",
                       {Enter("A", 0, false), Enter("B", 0, true), Enter("C", 0, true), Enter("B", 0, true)},
                       {"A", "B", "C"}},
             QueueCase{"HeadEndsAndTheNextRuns", {Enter("A", 0, false), Enter("B", 0, true), Leave("A", "B")}, {"B"}},
             QueueCase{"WaitingOneLeavesAndNothingIsLaunched",
                       {Enter("A", 0, false), Enter("B", 0, true), Enter("C", 0, true), Leave("B")},
                       {"A", "C"}},
             QueueCase{"LastOneLeaves", {Enter("A", 0, false), Leave("A")}, {}},
             QueueCase{"UnqueuedLeavesNothing", {Enter("A", 0, false), Leave("B")}, {"A"}},
             QueueCase{"HeadLaunchStopsTheHead",
                       {Enter("A", 0, false), Enter("B", 0, true), Enter("C", kHead, false, "A")},
                       {"C", "A", "B"}},
             QueueCase{"HeadLaunchOfAWaitingOneMovesIt",
                       {Enter("A", 0, false), Enter("B", 0, true), Enter("B", kHead, false, "A")},
                       {"B", "A"}},
             QueueCase{"HeadLaunchOfTheHeadStopsNothing", {Enter("A", 0, false), Enter("A", kHead, false)}, {"A"}},
             QueueCase{"HeadLaunchIntoAnEmptyQueue", {Enter("A", kHead, false)}, {"A"}},
             QueueCase{"StoppedHeadComesBackAfterTheNewOne",
                       {Enter("A", 0, false), Enter("B", kHead, false, "A"), Leave("B", "A")},
                       {"A"}},
             QueueCase{"AnAliasIsItsTarget",
                       {Enter("A", 0, false), Enter("OLD", 0, false), Enter("B", 0, true), Leave("OLD", "B")},
                       {"B"}},
             QueueCase{"AnAliasKeepsTheKeyItWasQueuedWith", {Enter("OLD", 0, false), Enter("A", 0, false)}, {"OLD"}},
         })
    {
        SCOPED_TRACE(row.name);
        DownloadQueue queue(Resolve);
        for (std::size_t index = 0; index < row.steps.size(); ++index)
        {
            const Step& step = row.steps[index];
            SCOPED_TRACE("step " + std::to_string(index) + " " + step.key);
            ProductKey key(step.key, "soft");
            if (step.call == Step::Call::Enter)
            {
                // After every Enter a key is the head exactly when it does not wait, so a relaunch
                // of a waiting entry never takes over the head.
                DownloadQueue::Entering entering = queue.Enter(key, step.flags);
                EXPECT_EQ(entering.waits, step.waits);
                EXPECT_EQ(entering.stopping ? entering.stopping->key : "", step.result);
                EXPECT_EQ(queue.IsHead(key), !step.waits);
            }
            else
            {
                std::optional<DownloadQueueEntry> next = queue.Leave(key);
                EXPECT_EQ(next ? next->key.key : "", step.result);
                // A returned entry has already been made head, so launching it cannot make it
                // wait.
                if (next)
                {
                    EXPECT_TRUE(queue.IsHead(next->key));
                }
            }
        }
        EXPECT_EQ(KeysOf(queue), row.entries);
    }
}

// Leave returns the waiting entry together with the flags of its Enter, here Force, so the next
// launch runs as it was asked to.
TEST(DownloadQueueTest, TheNextHeadComesWithTheFlagsItWasQueuedWith)
{
    DownloadQueue queue(Resolve);
    queue.Enter(ProductKey("A", "soft"), 0);
    queue.Enter(ProductKey("B", "soft"), LaunchDownloadFlags::Force);
    std::optional<DownloadQueueEntry> next = queue.Leave(ProductKey("A", "soft"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->key, ProductKey("B", "soft"));
    EXPECT_EQ(next->flags, LaunchDownloadFlags::Force);
}
} // namespace
