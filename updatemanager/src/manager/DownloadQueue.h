#pragma once

#include "updatemanager/src/manager/DownloadQueueEntry.h"
#include "updatemanager/src/records/ProductKey.h"

#include <deque>
#include <functional>
#include <optional>

namespace Brivane::UpdateManager
{
/// The download queue of queue mode: the products whose downloads run one at a time, head first; the head is the one
/// whose download runs, the others wait. Plain bookkeeping: it says what a launch or an end means for the queue, and
/// the manager stops and launches downloads accordingly.
///
/// Entries keep the key as the caller gave it; every comparison goes by the key an alias stands for, as `resolve`
/// gives it. Used on the manager's thread only.
class DownloadQueue
{
public:
    using Resolver = std::function<ProductKey(const ProductKey&)>;

    explicit DownloadQueue(Resolver resolve);

    /// What a launch in queue mode must do.
    struct Entering
    {
        bool waits = false;                 // another product is at the head: this one waits its turn
        std::optional<ProductKey> stopping; // the head that a QueueHead launch takes the place of: stop it first
    };

    /// Enters a launch with its LaunchDownloadFlags. With QueueHead the product goes to the front (out of its place
    /// if it was queued) when another product is at the head; otherwise it goes to the back unless it is queued.
    Entering Enter(const ProductKey& key, int flags);

    /// Takes the product out (nothing when it is not queued); the entry to launch next when it was the head and
    /// others remain.
    std::optional<DownloadQueueEntry> Leave(const ProductKey& key);

    bool IsHead(const ProductKey& key) const;

    /// Whether the product is queued, at the head or waiting.
    bool Holds(const ProductKey& key) const;

    const std::deque<DownloadQueueEntry>& Entries() const { return entries; }

private:
    std::deque<DownloadQueueEntry>::iterator Find(const ProductKey& resolved);
    std::deque<DownloadQueueEntry>::const_iterator Find(const ProductKey& resolved) const;
    bool HeadIsOther(const ProductKey& resolved) const;

    Resolver resolve;
    std::deque<DownloadQueueEntry> entries;
};
} // namespace Brivane::UpdateManager
