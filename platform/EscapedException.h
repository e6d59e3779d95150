#pragma once

#include <string>

namespace Brivane::Platform
{
/// Inside a catch block on a thread of this layer: writes one line to standard error, `where`, ": " and the
/// text of the exception being handled (its what(), or "unknown exception"), which a handler let escape. The
/// layer sits below the logger, so standard error is its only voice; the thread goes on.
void ReportEscapedException(const std::string& where) noexcept;
} // namespace Brivane::Platform
