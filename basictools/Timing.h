#pragma once

#include <cstdint>
#include <string>

namespace Brivane
{
/// Scope timer: when it ends it logs "<label> : <elapsed> <unit>" under its category and level.
class CTiming
{
public:
    CTiming(const std::string& label, int level, bool unitMs, const std::string& category);
    virtual ~CTiming();

    /// "ms" when the elapsed time is counted in milliseconds, else "micros".
    virtual std::string GetUnitName() const;

protected:
    std::string label;
    std::string category;
    int level;
    bool unitMs;
    // Monotonic clock readings in nanoseconds; stop is 0 while the timer runs.
    std::int64_t start;
    std::int64_t stop = 0;
};
} // namespace Brivane
