/*
 * Keeps a thread-safe record of the test server's connections and requests, plus one optional
 * callback. Every method takes the single mutex. Connection threads call OpenConnection and Record
 * while tests read Connections and Requests.
 */
#include "tests/server/RequestLog.h"

namespace Brivane::Testing
{
void RequestLog::SetObserver(Observer newObserver)
{
    std::lock_guard<std::mutex> lock(mutex);
    observer = std::move(newObserver);
}

int RequestLog::OpenConnection()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Pre-increment makes the first connection 1, and the returned number doubles as the count
    // that Connections reports.
    return ++connections;
}

int RequestLog::Connections() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return connections;
}

void RequestLog::Record(const RecordedRequest& request)
{
    Observer current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(request);
        // The observer is copied under the lock and called after it is released, so a slow
        // observer or one that calls Requests does not block or deadlock other connections.
        current = observer;
    }
    if (current)
        current(request);
}

std::vector<RecordedRequest> RequestLog::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy, so callers can read it while new requests keep arriving.
    return requests;
}
} // namespace Brivane::Testing
