#pragma once

#include <string>

// Two units of the test program that include the enciphered constants under different keys.
namespace EncipheredUnitA
{
std::string DefaultServer();
std::string StoredDefaultServer();
std::string Key();
} // namespace EncipheredUnitA

namespace EncipheredUnitB
{
std::string DefaultServer();
std::string StoredDefaultServer();
std::string Key();
} // namespace EncipheredUnitB
