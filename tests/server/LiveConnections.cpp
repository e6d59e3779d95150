/*
 * Keeps the live descriptors under one mutex. Because StopAll sets stopping and shuts sockets down
 * under the same lock Add checks, a racing Add is either refused or shut down.
 */
#include "tests/server/LiveConnections.h"

#include <sys/socket.h>

namespace Brivane::Testing
{
bool LiveConnections::Add(int descriptor)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping)
        return false;
    descriptors.insert(descriptor);
    return true;
}

void LiveConnections::Remove(int descriptor)
{
    std::lock_guard<std::mutex> lock(mutex);
    descriptors.erase(descriptor);
}

void LiveConnections::StopAll()
{
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    for (int descriptor : descriptors)
        shutdown(descriptor, SHUT_RDWR);
}
} // namespace Brivane::Testing
