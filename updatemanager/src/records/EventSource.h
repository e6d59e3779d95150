#pragma once

#include <set>
#include <vector>

namespace Brivane
{
/// Receives events of type T from the sources it subscribed to.
template <typename T>
class IEventListener
{
public:
    virtual ~IEventListener() = default;
    virtual void OnEvent(const T& event) = 0;
};

/// A set of listeners of events of type T (not owned). Raise calls them synchronously on the raising
/// thread, in pointer order. A listener may subscribe or unsubscribe listeners from inside OnEvent: one
/// that is unsubscribed before its turn is not called, one that is added during a raise waits for the next.
/// Used from one thread.
template <typename T>
class EventSource
{
public:
    virtual ~EventSource() = default;

    void Subscribe(IEventListener<T>* listener) { listeners.insert(listener); }
    void Unsubscribe(IEventListener<T>* listener) { listeners.erase(listener); }

    void Raise(const T& event)
    {
        std::vector<IEventListener<T>*> snapshot(listeners.begin(), listeners.end());
        for (IEventListener<T>* listener : snapshot)
        {
            if (listener && listeners.count(listener))
                listener->OnEvent(event);
        }
    }

private:
    std::set<IEventListener<T>*> listeners;
};
} // namespace Brivane
