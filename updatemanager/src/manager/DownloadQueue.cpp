/*
 * Keeps the queue-mode queue as a deque of entries compared through the resolver, so an alias and
 * the key it stands for are one product. Enter and Leave only report what the manager must stop or
 * launch, and IsHead and Holds only read.
 */
#include "updatemanager/src/manager/DownloadQueue.h"

#include "updatemanager/src/manager/LaunchDownloadFlags.h"

#include <algorithm>

namespace Brivane::UpdateManager
{
DownloadQueue::DownloadQueue(Resolver resolve) : resolve(std::move(resolve)) {}

DownloadQueue::Entering DownloadQueue::Enter(const ProductKey& key, int flags)
{
    ProductKey resolved = resolve(key);
    if ((flags & LaunchDownloadFlags::QueueHead) != 0 && HeadIsOther(resolved))
    {
        // The head is recorded before the front changes so that the caller can stop its download;
        // that product stays queued, second, and waits.
        Entering entering{false, entries.front().key};
        auto own = Find(resolved);
        if (own != entries.end())
            entries.erase(own);
        // The entry keeps the key as the caller gave it, not the resolved one.
        entries.push_front(DownloadQueueEntry{key, flags});
        return entering;
    }
    if (Find(resolved) == entries.end())
        entries.push_back(DownloadQueueEntry{key, flags});
    // A queued product keeps its place, and it waits whenever another product is at the head; a
    // product alone in the queue runs at once.
    return Entering{entries.size() >= 2 && HeadIsOther(resolved), std::nullopt};
}

std::optional<DownloadQueueEntry> DownloadQueue::Leave(const ProductKey& key)
{
    auto own = Find(resolve(key));
    if (own == entries.end())
        return std::nullopt;
    bool wasHead = own == entries.begin();
    entries.erase(own);
    // Only the head's leaving lets another product run; a waiting one leaving changes nothing for
    // the running download.
    if (!wasHead || entries.empty())
        return std::nullopt;
    return entries.front();
}

bool DownloadQueue::IsHead(const ProductKey& key) const
{
    return !entries.empty() && resolve(entries.front().key) == resolve(key);
}

bool DownloadQueue::Holds(const ProductKey& key) const
{
    return Find(resolve(key)) != entries.end();
}

std::deque<DownloadQueueEntry>::iterator DownloadQueue::Find(const ProductKey& resolved)
{
    auto found = static_cast<const DownloadQueue&>(*this).Find(resolved);
    // The const search is reused, and its position is turned into a mutable iterator by its offset
    // from the start.
    return entries.begin() + (found - entries.cbegin());
}

std::deque<DownloadQueueEntry>::const_iterator DownloadQueue::Find(const ProductKey& resolved) const
{
    return std::find_if(entries.begin(), entries.end(),
                        [this, &resolved](const DownloadQueueEntry& queued)
                        { return resolve(queued.key) == resolved; });
}

bool DownloadQueue::HeadIsOther(const ProductKey& resolved) const
{
    return !entries.empty() && resolve(entries.front().key) != resolved;
}
} // namespace Brivane::UpdateManager
