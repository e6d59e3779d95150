#pragma once

#include "ipc/IPCErrorCode.h"

#include <cstddef>
#include <string>

namespace Brivane::IPC
{
/// The frame of the socket transport: N, the payload length (4 bytes, unsigned, little-endian), then
/// the payload "source:<sender>" LF "reply:<1 or 0>" LF "message:<text>".

/// Longest payload a client accepts; a longer frame is MalformedFrame.
constexpr std::size_t kMaxFramePayloadBytes = 1024 * 1024;

/// The whole frame of a message; `expectReply` tells the peer that a reply frame is awaited.
std::string BuildSocketFrame(const std::string& sourceName, const std::string& message, bool expectReply);

/// Reads the header lines of a received payload: the first line at least seven characters long and
/// beginning with "source"; then an optional "reply" line whose value is "0" or "1"; then the key
/// "notif" (a notification) or "message" (a message or a reply) up to a ":". Success with `isNotification`
/// and `body` (ReadAllLines of what follows the ":"), else MalformedFrame.
IPCErrorCode ParseFramePayload(const std::string& payload, bool& isNotification, std::string& body);

/// The lines of `text` joined again with single line feeds: empty lines before the first non-empty one
/// and a final line feed are dropped.
std::string ReadAllLines(const std::string& text);
} // namespace Brivane::IPC
