#pragma once

#include "tests/server/RecordedRequest.h"

#include <functional>
#include <mutex>
#include <vector>

namespace Brivane::Testing
{
/// What the test server has seen: its connections and every request, in arrival order. Thread-safe.
class RequestLog
{
public:
    using Observer = std::function<void(const RecordedRequest&)>;

    /// Called for each request, on the connection's thread, after it is recorded and before it is answered.
    /// Set before the server starts.
    void SetObserver(Observer observer);

    /// Numbers a new connection: 1, 2, ...
    int OpenConnection();
    int Connections() const;

    void Record(const RecordedRequest& request);
    std::vector<RecordedRequest> Requests() const;

private:
    mutable std::mutex mutex;
    // Guarded by mutex.
    int connections = 0;
    std::vector<RecordedRequest> requests;
    Observer observer;
};
} // namespace Brivane::Testing
