/*
 * Builds and parses the socket transport's frames: a four-byte little-endian length, then
 * key:value header lines and the message text. Building writes the source, reply and message keys
 * in fixed order. Parsing checks the source line, takes the reply line as optional and reports
 * whether the body key marks a notification.
 */
#include "ipc/SocketFrame.h"

#include "basictools/HeaderConstants.h"

#include <sstream>

namespace Brivane::IPC
{
namespace
{
// Seven is the length of "source:" with an empty sender.
constexpr std::size_t kMinFirstLineChars = 7;

// The key that starts at `position`, up to the next ":"; `position` is then just past the ":".
bool ReadKey(const std::string& payload, std::size_t& position, std::string& key)
{
    std::size_t colon = payload.find(':', position);
    if (colon == std::string::npos)
        return false;
    key = payload.substr(position, colon - position);
    position = colon + 1;
    return true;
}
} // namespace

std::string BuildSocketFrame(const std::string& sourceName, const std::string& message, bool expectReply)
{
    // The message text comes last and unescaped, so it may hold line feeds; the parser takes
    // everything after its key.
    std::string payload = SourceKey + ":" + sourceName + "\n" + ReplyKey + ":" + (expectReply ? "1" : "0") + "\n" +
                          MessageKey + ":" + message;
    std::string frame;
    // Byte i holds bits 8i to 8i+7 of the length: a 300-byte payload gives 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xff));
    return frame + payload;
}

IPCErrorCode ParseFramePayload(const std::string& payload, bool& isNotification, std::string& body)
{
    std::size_t firstLineEnd = payload.find('\n');
    std::string firstLine = payload.substr(0, firstLineEnd);
    // Only the first line's prefix is checked, not the sender after it.
    if (firstLine.size() < kMinFirstLineChars || firstLine.compare(0, SourceKey.size(), SourceKey) != 0 ||
        firstLineEnd == std::string::npos)
        return IPCErrorCode::Code::MalformedFrame;
    std::size_t position = firstLineEnd + 1;
    std::string key;
    if (!ReadKey(payload, position, key))
        return IPCErrorCode::Code::MalformedFrame;
    // Without a reply line, the key read above is taken as the body key.
    if (key == ReplyKey)
    {
        std::size_t lineEnd = payload.find('\n', position);
        if (lineEnd == std::string::npos)
            return IPCErrorCode::Code::MalformedFrame;
        std::string value = payload.substr(position, lineEnd - position);
        position = lineEnd + 1;
        if ((value != "0" && value != "1") || !ReadKey(payload, position, key))
            return IPCErrorCode::Code::MalformedFrame;
    }
    if (key != NotificationKey && key != MessageKey)
        return IPCErrorCode::Code::MalformedFrame;
    isNotification = key == NotificationKey;
    // ReadAllLines normalises the body: "a\n\nb\n" becomes "a\n\nb".
    body = ReadAllLines(payload.substr(position));
    return IPCErrorCode::Success;
}

std::string ReadAllLines(const std::string& text)
{
    std::istringstream in(text);
    std::string lines, line;
    // After a trailing line feed the last getline extracts nothing, adds nothing and ends the
    // loop, which drops that feed.
    while (in.good())
    {
        if (std::getline(in, line) || !line.empty())
        {
            // While lines is empty an empty line adds nothing, which drops leading empty lines;
            // later empty lines each add a line feed.
            if (!lines.empty())
                lines += '\n';
            lines += line;
        }
    }
    return lines;
}
} // namespace Brivane::IPC
