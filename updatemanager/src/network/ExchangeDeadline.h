#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Brivane::UpdateManager
{
class HttpRequest;

/// Bounds a whole exchange of a request: once `bound` has passed, a thread of its own ends the transfer through the
/// request's Abort, at whatever stage it is (lookup, connect, handshake, header or body).
///
/// Made by the thread that drives the request, just before its Send; Disarm (or the destructor) once the exchange is
/// over. Disarm waits for the deadline's thread, and after a deadline that passed it lets the request run again
/// (ClearAbort): no other thread may abort the request meanwhile. The request must outlive the deadline.
class ExchangeDeadline
{
public:
    ExchangeDeadline(HttpRequest& request, std::chrono::milliseconds bound);
    ~ExchangeDeadline();
    ExchangeDeadline(const ExchangeDeadline&) = delete;
    ExchangeDeadline& operator=(const ExchangeDeadline&) = delete;

    /// Ends the deadline (once; later calls only answer again): true when it had passed and aborted the exchange.
    bool Disarm();

private:
    void Watch();

    HttpRequest& request;
    const std::chrono::milliseconds bound;
    std::mutex mutex;
    std::condition_variable disarmed;
    bool over = false;   // guarded by mutex
    bool passed = false; // written by the watcher; read once it has ended
    std::thread watcher;
};
} // namespace Brivane::UpdateManager
