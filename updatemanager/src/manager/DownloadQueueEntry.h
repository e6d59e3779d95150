#pragma once

#include "updatemanager/src/records/ProductKey.h"

namespace Brivane::UpdateManager
{
/// One pending or running download of the update manager's queue: the product as the caller named it and
/// the flags of the launch that queued it.
struct DownloadQueueEntry
{
    ProductKey key;
    int flags = 0;
};
} // namespace Brivane::UpdateManager
