/*
 * Exercises an event source that hands each raised event to its subscribed listeners. The Listener
 * records the product key of every event it gets and can run a hook inside OnEvent. That hook lets
 * a test subscribe or unsubscribe listeners in the middle of a Raise.
 */
#include "updatemanager/src/records/EventSource.h"
#include "updatemanager/src/records/Events.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using Brivane::EventSource;
using Brivane::IEventListener;
using Brivane::UpdateManager::ProductChangedEvent;

class Listener : public IEventListener<ProductChangedEvent>
{
public:
    void OnEvent(const ProductChangedEvent& event) override
    {
        received.push_back(event.product.key);
        if (onEvent)
            onEvent();
    }
    std::vector<std::string> received;
    std::function<void()> onEvent;
};

ProductChangedEvent Changed(const std::string& key)
{
    return {{key, "soft"}};
}

TEST(EventSourceTest, NoSubscribersIsFine)
{
    EventSource<ProductChangedEvent> source;
    source.Raise(Changed("A"));
}

TEST(EventSourceTest, SubscribingTwiceDeliversOnce)
{
    EventSource<ProductChangedEvent> source;
    Listener listener;
    // Subscribing the same pointer a second time adds nothing, and the second Unsubscribe below is
    // harmless.
    source.Subscribe(&listener);
    source.Subscribe(&listener);
    source.Raise(Changed("A"));
    EXPECT_EQ(listener.received, std::vector<std::string>{"A"});
    source.Unsubscribe(&listener);
    source.Unsubscribe(&listener);
    source.Raise(Changed("B"));
    EXPECT_EQ(listener.received.size(), 1u);
}

TEST(EventSourceTest, ListenerRemovedDuringARaiseIsNotCalled)
{
    EventSource<ProductChangedEvent> source;
    Listener listeners[2];
    for (Listener& listener : listeners)
        listener.onEvent = [&]
        {
            for (Listener& other : listeners)
                source.Unsubscribe(&other);
        };
    source.Subscribe(&listeners[0]);
    source.Subscribe(&listeners[1]);
    source.Raise(Changed("A"));
    // Whichever listener runs first removes both, so exactly one of the two receives the event.
    // The test does not fix which one.
    EXPECT_EQ(listeners[0].received.size() + listeners[1].received.size(), 1u);
}

TEST(EventSourceTest, ListenerAddedDuringARaiseWaitsForTheNext)
{
    EventSource<ProductChangedEvent> source;
    Listener first;
    Listener late;
    first.onEvent = [&] { source.Subscribe(&late); };
    source.Subscribe(&first);
    // late is subscribed during this raise, so it receives only the next event, B.
    source.Raise(Changed("A"));
    EXPECT_TRUE(late.received.empty());
    source.Raise(Changed("B"));
    EXPECT_EQ(late.received, std::vector<std::string>{"B"});
}
} // namespace
