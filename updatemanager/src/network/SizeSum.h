#pragma once

#include <cstdint>
#include <optional>

namespace Brivane::UpdateManager
{
/// `a` + `b` for sizes and offsets, which are signed 64-bit numbers as file offsets are; nothing when the sum does
/// not fit. For sums of which one side comes from a server.
inline std::optional<std::int64_t> AddSizes(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return std::nullopt;
    return sum;
}
} // namespace Brivane::UpdateManager
