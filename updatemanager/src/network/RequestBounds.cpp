/*
 * Keeps one process-wide RequestBounds, holding the struct's defaults until a test replaces them.
 */
#include "updatemanager/src/network/RequestBounds.h"

#include "basictools/GuardedValue.h"

namespace Brivane::UpdateManager
{
namespace
{
GuardedValue<RequestBounds> bounds;
} // namespace

RequestBounds CurrentRequestBounds()
{
    return bounds.Get();
}

void SetRequestBoundsForTesting(const RequestBounds& newBounds)
{
    bounds.Set(newBounds);
}
} // namespace Brivane::UpdateManager
