#pragma once

#include <cstddef>

namespace Brivane::Platform
{
/// Writes all `size` bytes to the descriptor, again after an interrupted or short write; false with errno
/// set when the descriptor takes no more.
bool WriteAll(int descriptor, const char* data, std::size_t size);
} // namespace Brivane::Platform
