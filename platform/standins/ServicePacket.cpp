/*
 * Serialises a ServicePacket into the byte layout its header declares, and parses such bytes back.
 * Encoding appends fixed-width little-endian numbers and length-prefixed texts in field order.
 * Decoding walks the same order through a Reader whose position only moves forward. A decode fails
 * as a whole, with no partial packet, on a short field, an unknown kind or entry type, a repeated
 * key, a NUL in a key or string value, or bytes left after the last entry.
 */
#include "platform/standins/ServicePacket.h"

namespace Brivane::Platform
{
namespace
{
// Writes the low `bytes` bytes of value, least significant first; 0x0102 with 2 bytes appends 0x02
// then 0x01, and any higher bytes are dropped.
void PutNumber(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void PutText(std::string& out, const std::string& text)
{
    // The length goes first as a 4-byte count so the reader knows where the text ends without a
    // terminator.
    PutNumber(out, text.size(), 4);
    out += text;
}

/// Reads the fields of a packet front to back; every read fails once one has run past the end.
class Reader
{
public:
    explicit Reader(const std::string& bytes) : bytes(bytes) {}

    bool Number(std::uint64_t& value, int count)
    {
        // Compares against the remaining byte count instead of computing position + count; since
        // position never passes bytes.size(), this subtraction cannot wrap.
        if (bytes.size() - position < static_cast<std::size_t>(count))
            return false;
        value = 0;
        for (int i = 0; i < count; ++i)
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[position++])) << (8 * i);
        return true;
    }

    bool Text(std::string& text)
    {
        std::uint64_t length = 0;
        // A declared length larger than what is left fails here, so a forged huge length never
        // makes substr read past the end.
        if (!Number(length, 4) || bytes.size() - position < length)
            return false;
        text = bytes.substr(position, length);
        position += length;
        return true;
    }

    bool AtEnd() const { return position == bytes.size(); }

private:
    // Only a reference is kept, so the string handed in must outlive the Reader.
    const std::string& bytes;
    std::size_t position = 0;
};

bool HasNul(const std::string& text)
{
    return text.find('\0') != std::string::npos;
}
} // namespace

std::string EncodeServicePacket(const ServicePacket& packet)
{
    std::string out;
    PutNumber(out, static_cast<std::uint8_t>(packet.kind), 1);
    PutNumber(out, packet.id, 8);
    PutNumber(out, packet.dictionary.Entries().size(), 4);
    for (const ServiceDictionary::Entry& entry : packet.dictionary.Entries())
    {
        PutNumber(out, static_cast<std::uint8_t>(entry.type), 1);
        PutText(out, entry.key);
        PutText(out, entry.value);
    }
    return out;
}

std::optional<ServicePacket> DecodeServicePacket(const std::string& bytes)
{
    Reader reader(bytes);
    std::uint64_t kind = 0, count = 0;
    ServicePacket packet;
    // Kinds 1 to 4 match ServicePacket::Kind; any other value, or a record shorter than the
    // 13-byte header (1 + 8 + 4), is rejected.
    if (!reader.Number(kind, 1) || kind < 1 || kind > 4 || !reader.Number(packet.id, 8) || !reader.Number(count, 4))
        return std::nullopt;
    packet.kind = static_cast<ServicePacket::Kind>(kind);
    // count comes from the packet itself, but each entry needs at least 9 bytes and every failed
    // read returns at once, so an inflated count ends at the first short read.
    for (std::uint64_t i = 0; i < count; ++i)
    {
        std::uint64_t type = 0;
        std::string key, value;
        if (!reader.Number(type, 1) || !reader.Text(key) || !reader.Text(value) || HasNul(key))
            return std::nullopt;
        // A key already stored as either a string or data counts as a repeat, which keeps a later
        // entry from overwriting the first.
        bool known = packet.dictionary.GetString(key) || packet.dictionary.GetData(key);
        if (known)
            return std::nullopt;
        // The string is stored through c_str(), which would stop at an embedded NUL, so such
        // values are refused instead of being cut short.
        if (type == static_cast<std::uint8_t>(ServiceDictionary::EntryType::String) && !HasNul(value))
            packet.dictionary.SetString(key, value.c_str());
        else if (type == static_cast<std::uint8_t>(ServiceDictionary::EntryType::Data))
            packet.dictionary.SetData(key, value.data(), value.size());
        else
            return std::nullopt;
    }
    // Leftover bytes mean the count and lengths disagree with the record, so the whole packet is
    // refused.
    if (!reader.AtEnd())
        return std::nullopt;
    return packet;
}
} // namespace Brivane::Platform
