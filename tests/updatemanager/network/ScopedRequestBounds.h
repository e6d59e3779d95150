#pragma once

#include "updatemanager/src/network/RequestBounds.h"

namespace Brivane::Testing
{
/// The request bounds of one scope, so that a test waits for a bound briefly: sessions made meanwhile take them.
/// The program's own are restored at the end.
class ScopedRequestBounds
{
public:
    explicit ScopedRequestBounds(const UpdateManager::RequestBounds& bounds)
    {
        UpdateManager::SetRequestBoundsForTesting(bounds);
    }
    ~ScopedRequestBounds() { UpdateManager::SetRequestBoundsForTesting({}); }
    ScopedRequestBounds(const ScopedRequestBounds&) = delete;
    ScopedRequestBounds& operator=(const ScopedRequestBounds&) = delete;
};

/// Bounds of `waitMs` on every wait of a session; the whole resources exchange keeps the program's bound.
inline UpdateManager::RequestBounds ShortWaits(int waitMs)
{
    UpdateManager::RequestBounds bounds;
    bounds.connect = bounds.send = bounds.receive = std::chrono::milliseconds(waitMs);
    return bounds;
}
} // namespace Brivane::Testing
