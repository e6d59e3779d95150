#pragma once

namespace Brivane::UpdateManager
{
/// The log category of the scanner and its version finders.
inline constexpr char kScannerLogCategory[] = "update_manager";
} // namespace Brivane::UpdateManager
