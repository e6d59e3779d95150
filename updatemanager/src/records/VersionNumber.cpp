/*
 * Packs dotted version text into a 64-bit number for comparison. VersionToNumber splits the text
 * and reads each used piece, and gives 0 when any of them fails.
 */
#include "updatemanager/src/records/VersionNumber.h"

#include <vector>

namespace Brivane::UpdateManager
{
namespace
{
constexpr std::size_t kMaxParts = 4;
constexpr unsigned kPartLimit = 65535;

std::vector<std::string> SplitKeepingEmptyPieces(const std::string& text)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Every dot ends a piece, so "1..2" gives "1", "" and "2", and the empty piece then fails
    // ReadPart.
    for (std::size_t dot; (dot = text.find('.', start)) != std::string::npos; start = dot + 1)
        pieces.push_back(text.substr(start, dot - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

// An optional single sign, then one or more decimal digits and nothing else, at most 65535;
// a minus gives the two's complement in 16 bits.
bool ReadPart(const std::string& piece, std::uint16_t& part)
{
    std::size_t position = 0;
    bool negative = false;
    if (!piece.empty() && (piece[0] == '+' || piece[0] == '-'))
    {
        negative = piece[0] == '-';
        position = 1;
    }
    // A lone sign or an empty piece has no digits.
    if (position == piece.size())
        return false;
    unsigned value = 0;
    for (; position < piece.size(); ++position)
    {
        if (piece[position] < '0' || piece[position] > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(piece[position] - '0');
        // The check runs after each digit, so value never exceeds 655359 and cannot overflow.
        if (value > kPartLimit)
            return false;
    }
    // "-1" gives 0x10000 - 1 = 0xFFFF, and "-0" gives 0x10000, which truncates to 0.
    part = static_cast<std::uint16_t>(negative ? 0x10000u - value : value);
    return true;
}
} // namespace

std::uint64_t VersionToNumber(const std::string& version)
{
    std::vector<std::string> pieces = SplitKeepingEmptyPieces(version);
    // Text without a dot, including "", gives 0.
    if (pieces.size() < 2)
        return 0;
    std::uint64_t number = 0;
    for (std::size_t index = 0; index < kMaxParts; ++index)
    {
        std::uint16_t part = 0;
        if (index < pieces.size() && !ReadPart(pieces[index], part))
            return 0;
        number = (number << 16) | part;
    }
    return number;
}
} // namespace Brivane::UpdateManager
