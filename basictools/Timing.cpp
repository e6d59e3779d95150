/*
 * Times a scope on the steady clock. Construction reads the start time; the destructor reads the
 * end time unless stop is already nonzero, then logs the span through the CLog singleton.
 */
#include "basictools/Timing.h"

#include "basictools/Log.h"

#include <chrono>

namespace Brivane
{
namespace
{
std::int64_t MonotonicNanoseconds()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

CTiming::CTiming(const std::string& label, int level, bool unitMs, const std::string& category)
    : label(label), category(category), level(level), unitMs(unitMs), start(MonotonicNanoseconds())
{
}

CTiming::~CTiming()
{
    if (stop == 0)
        stop = MonotonicNanoseconds();
    // Integer division truncates, so 2,500,000 ns logs as 2 ms or as 2500 micros.
    std::int64_t elapsed = (stop - start) / (unitMs ? 1000000 : 1000);
    CLog::GetInstance()->LogMessage(category.c_str(), category.size(), level, label, " : ", elapsed, " ",
                                    GetUnitName());
}

std::string CTiming::GetUnitName() const
{
    return unitMs ? "ms" : "micros";
}
} // namespace Brivane
