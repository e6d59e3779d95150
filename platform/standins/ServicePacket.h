#pragma once

#include "platform/standins/ServiceDictionary.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Brivane::Platform
{
/// One packet between a local-service connection and its listener (one SOCK_SEQPACKET record each):
/// kind (1 byte), id (8 bytes, little-endian; the request's number in a request and its reply, else 0),
/// entry count (4 bytes), then per entry its type (1 byte), key length (4 bytes), key, value length
/// (4 bytes) and value; all lengths little-endian.
struct ServicePacket
{
    enum class Kind : std::uint8_t
    {
        Message = 1,
        Request = 2,
        Reply = 3,
        TerminationImminent = 4,
    };

    Kind kind = Kind::Message;
    std::uint64_t id = 0;
    ServiceDictionary dictionary;
};

/// Largest packet either side sends or accepts.
constexpr std::size_t kMaxServicePacketBytes = 64 * 1024;

std::string EncodeServicePacket(const ServicePacket& packet);

/// The packet in `bytes`; nothing when they break the format (unknown kind or entry type, a length past
/// the end, bytes left over, a NUL in a key or a string value, a key twice).
std::optional<ServicePacket> DecodeServicePacket(const std::string& bytes);
} // namespace Brivane::Platform
