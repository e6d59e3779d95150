#pragma once

#include <mutex>
#include <utility>

/// A value that any thread may read or replace whole, under a mutex of its own: for the process-wide settings that
/// tests replace (tool paths, time bounds). Get returns a copy, so a reader never sees a value half replaced.
template <typename T>
class GuardedValue
{
public:
    T Get() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return value;
    }

    void Set(T newValue)
    {
        std::lock_guard<std::mutex> lock(mutex);
        value = std::move(newValue);
    }

private:
    mutable std::mutex mutex;
    T value{}; // guarded by mutex
};
