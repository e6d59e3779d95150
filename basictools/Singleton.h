#pragma once

#include <atomic>
#include <memory>
#include <mutex>

/// Base of every process-wide service: a lazily created, mutex-guarded single instance of T.
///
/// GetInstance may be called from any thread; the first call constructs T under the mutex (a second test
/// of the created flag under the lock makes concurrent first calls build one object). DestroyInstance
/// deletes the object; a later GetInstance builds a fresh one. DestroyInstance must not race with users
/// that still hold the returned pointer. An object still alive at exit is deleted by the static holder.
/// T needs a public default constructor; its destructor is virtual through this base.
template <typename T>
class CSingleton
{
public:
    virtual ~CSingleton() = default;

    static T* GetInstance()
    {
        if (!created.load())
        {
            std::lock_guard<std::mutex> lock(instanceMutex);
            if (!created.load())
            {
                instance.object.reset(new T());
                created.store(true);
            }
        }
        return instance.object.get();
    }

    static void DestroyInstance()
    {
        if (!created.load())
            return;
        std::lock_guard<std::mutex> lock(instanceMutex);
        if (created.load())
        {
            instance.object.reset();
            created.store(false);
        }
    }

protected:
    CSingleton() = default;

private:
    // Deletes the object at exit and records it as gone, so that a use during the rest of the exit builds a
    // new one instead of reaching a deleted one.
    struct Holder
    {
        ~Holder()
        {
            object.reset();
            created.store(false);
        }
        std::unique_ptr<T> object;
    };

    inline static Holder instance;
    inline static std::mutex instanceMutex;
    inline static std::atomic<bool> created{false};
};
