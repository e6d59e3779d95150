/*
 * The constructor starts a watcher thread that waits up to bound on a condition variable and
 * aborts the request when the time runs out. Disarm sets over under the mutex, wakes the watcher
 * and joins it, and only then reads passed.
 */
#include "updatemanager/src/network/ExchangeDeadline.h"

#include "updatemanager/src/network/HttpRequest.h"

namespace Brivane::UpdateManager
{
// watcher is declared last, so the mutex, condition variable and flags exist before the thread
// starts.
ExchangeDeadline::ExchangeDeadline(HttpRequest& request, std::chrono::milliseconds bound)
    : request(request), bound(bound), watcher(&ExchangeDeadline::Watch, this)
{
}

ExchangeDeadline::~ExchangeDeadline()
{
    Disarm();
}

bool ExchangeDeadline::Disarm()
{
    // Once joined, later calls just report passed.
    if (!watcher.joinable())
        return passed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        over = true;
    }
    disarmed.notify_all();
    watcher.join();
    // The watcher is gone: nothing aborts the request any more.
    if (passed)
        request.ClearAbort();
    return passed;
}

void ExchangeDeadline::Watch()
{
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a Disarm that came before the wait began and spurious wakeups.
    if (disarmed.wait_for(lock, bound, [this] { return over; }))
        return;
    passed = true;
    request.Abort();
}
} // namespace Brivane::UpdateManager
