#pragma once

#include "tests/server/Response.h"
#include "tests/server/Transport.h"

#include <atomic>
#include <cstdint>
#include <istream>
#include <vector>

namespace Brivane::Testing
{
/// Writes answers byte by byte onto one connection, breaking them as their fault says, and tells the connection
/// how to go on. Bodies go out in 256 KiB pieces through one buffer made with the writer. Borrows the transport
/// and the stop flag; one connection thread uses it. Throws (std::exception) when the client is gone.
class ResponseWriter
{
public:
    enum class Ending
    {
        KeepOpen, // ready for the next request
        Close,    // close cleanly
        Reset,    // reset the connection once what was sent is on the wire
        Stall,    // send nothing more until the client goes away or the server stops
        Drop,     // just close: the client is gone or the server stops
    };

    ResponseWriter(Transport& transport, const std::atomic<bool>& stopping);

    Ending Write(const Response& response, bool keepAlive);

private:
    void SendHeader(const Response& response, bool withLength, bool closing);
    void SendBody(const BodySource& body, std::uint64_t count);
    void SendZeros(std::uint64_t count);
    void SendBodySlowly(const BodySource& body, std::uint64_t bytesPerSecond);

    Transport& transport;
    const std::atomic<bool>& stopping;
    std::vector<char> buffer;
};
} // namespace Brivane::Testing
