#pragma once

#include <string>

namespace Brivane::Platform
{
/// Full path of the running executable; empty when the system cannot tell.
std::string ExecutablePath();

/// File name of the loaded image (executable or shared library) that contains `address`, as the loader
/// reports it (a main program started through PATH may be a bare name). False when no image holds it.
bool ImageNameOfAddress(const void* address, std::string& imageName);
} // namespace Brivane::Platform
