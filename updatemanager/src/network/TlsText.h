#pragma once

#include "TlsUnitKey.h"
#include "basictools/RC4.h"

#include <array>
#include <string>

namespace Poco::Brivane
{
/// The stored form of a text of the TLS set-up, enciphered under its unit key when compiled.
template <std::size_t N>
constexpr std::array<char, N - 1> TlsStored(const char (&text)[N])
{
    return EncipherAtBuild(text, kTlsUnitKey);
}

template <std::size_t N>
std::string TlsText(const std::array<char, N>& stored)
{
    return DecipherStored(stored, kTlsUnitKey);
}
} // namespace Poco::Brivane
