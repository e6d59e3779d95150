/*
 * Tests the CSingleton base through `Counted`, whose constructor counts its runs in a shared
 * atomic and can be made to throw once. The fixture destroys any instance and resets the counter
 * before each test, and destroys again afterwards. The tests cover one object under concurrent
 * first calls, a rebuild after destroy, and no stored instance after a throwing constructor.
 */
#include "basictools/Singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
std::atomic<int> constructions{0};
std::atomic<bool> failNextConstruction{false};

class Counted : public CSingleton<Counted>
{
public:
    Counted()
    {
        // `exchange` clears the flag as it reads it, so only the next construction throws.
        if (failNextConstruction.exchange(false))
            throw std::runtime_error("construction refused");
        // The throw comes before this line, so a failed attempt uses no serial number.
        serial = ++constructions;
        // Widens the window in which a second thread could construct another object.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int serial = 0;
};

class SingletonTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Any instance left by an earlier test is destroyed before the counter is reset, so every
        // test starts with no object and zero constructions.
        Counted::DestroyInstance();
        constructions = 0;
    }
    void TearDown() override { Counted::DestroyInstance(); }
};

TEST_F(SingletonTest, ConcurrentFirstCallsBuildOneObject)
{
    std::atomic<bool> go{false};
    std::vector<Counted*> seen(16, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back(
            [&, t]
            {
                // All 16 threads wait on the flag and then call `GetInstance` together. Together
                // with the constructor's sleep, this makes a race on creation likely if the guard
                // were missing.
                while (!go.load())
                    std::this_thread::yield();
                seen[t] = Counted::GetInstance();
            });
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(constructions.load(), 1);
    for (Counted* instance : seen)
        EXPECT_EQ(instance, seen[0]);
}

TEST_F(SingletonTest, DestroyWithoutCreationDoesNothing)
{
    Counted::DestroyInstance();
    EXPECT_EQ(constructions.load(), 0);
}

TEST_F(SingletonTest, DestroyedInstanceIsBuiltAfresh)
{
    EXPECT_EQ(Counted::GetInstance()->serial, 1);
    Counted::DestroyInstance();
    EXPECT_EQ(Counted::GetInstance()->serial, 2);
    EXPECT_EQ(constructions.load(), 2);
}

TEST_F(SingletonTest, FailedConstructionLeavesNoInstance)
{
    failNextConstruction = true;
    EXPECT_THROW(Counted::GetInstance(), std::runtime_error);
    // After the throw, the next call builds again and gets serial 1, which shows no half-built
    // instance was kept.
    EXPECT_EQ(Counted::GetInstance()->serial, 1);
}
} // namespace
