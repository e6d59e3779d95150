#pragma once

#include <cstdint>
#include <string>

namespace Brivane::UpdateManager
{
/// A dotted version of two to four parts as one number, 16 bits per part from the top ("1.2" is
/// 0x0001000200000000), so that numbers compare as the versions do. 0 for any text it cannot read.
std::uint64_t VersionToNumber(const std::string& version);
} // namespace Brivane::UpdateManager
