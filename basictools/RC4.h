#pragma once

#include <array>
#include <cstddef>
#include <string>

/// The program's stream cipher: RC4's key schedule over a 19-character key, then a key stream whose
/// table index is the output position modulo 256 (so the first byte uses index 0, unlike standard
/// RC4). Every call starts from a fresh table. Enciphering and deciphering are the same operation.
constexpr std::size_t kUnitKeyLength = 19;

constexpr void RC4Apply(char* out, const char* in, std::size_t length, const char* key)
{
    unsigned char table[256] = {};
    for (int k = 0; k < 256; ++k)
        table[k] = static_cast<unsigned char>(k);
    unsigned j = 0;
    for (unsigned i = 0; i < 256; ++i)
    {
        j = (j + table[i] + static_cast<unsigned>(static_cast<signed char>(key[i % kUnitKeyLength]))) & 0xFF;
        unsigned char swap = table[i];
        table[i] = table[j];
        table[j] = swap;
    }
    j = 0;
    for (std::size_t p = 0; p < length; ++p)
    {
        unsigned i = p % 256;
        j = (j + table[i]) & 0xFF;
        unsigned char swap = table[i];
        table[i] = table[j];
        table[j] = swap;
        unsigned char keyByte = table[(table[i] + table[j]) & 0xFF];
        out[p] = static_cast<char>(static_cast<unsigned char>(in[p]) ^ keyByte);
    }
}

/// Deciphers `length` bytes of `enciphered` into `out` under the 19-character `key`.
inline void RC4Decipher(char* out, const char* enciphered, const char* key, std::size_t length)
{
    RC4Apply(out, enciphered, length, key);
}

/// The stored form of a text, computed when the unit is compiled: `constexpr auto stored =
/// EncipherAtBuild("text", key);` leaves only the enciphered bytes in the program.
template <std::size_t N>
constexpr std::array<char, N - 1> EncipherAtBuild(const char (&text)[N], const char (&key)[kUnitKeyLength + 1])
{
    std::array<char, N - 1> stored{};
    RC4Apply(stored.data(), text, N - 1, key);
    return stored;
}

/// The text of a stored value.
template <std::size_t N>
std::string DecipherStored(const std::array<char, N>& stored, const char* key)
{
    std::string text(N, '\0');
    RC4Decipher(text.data(), stored.data(), key, N);
    return text;
}
