#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace Brivane::Testing
{
/// Items that other threads hand to a test (messages a service received, notifications, ...), which the
/// test waits for, bounded.
template <typename T>
class Collector
{
public:
    void Add(T item)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            items.push_back(std::move(item));
        }
        changed.notify_all();
    }

    /// Waits at most `limit` until there are `count` items; gives all items so far either way.
    std::vector<T> WaitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, limit, [&] { return items.size() >= count; });
        return items;
    }

    std::vector<T> Items() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return items;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<T> items;
};
} // namespace Brivane::Testing
