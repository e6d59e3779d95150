/*
 * Sends a Response as raw HTTP/1.1 bytes onto one transport and reports how the connection should
 * end. Write picks how to frame and send the body from the fault kind. All bodies, zeros and slow
 * pieces pass through the one buffer, which is sized at 256 KiB when the writer is built. Loops
 * that can run long check the stop flag, and transport errors reach the caller as exceptions.
 */
#include "tests/server/ResponseWriter.h"

#include <Poco/Net/HTTPResponse.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <thread>

namespace Brivane::Testing
{
namespace
{
constexpr std::size_t chunkSize = 256 * 1024;
// A slow body goes out in this many pieces a second.
constexpr std::uint64_t slowPiecesPerSecond = 20;
} // namespace

ResponseWriter::ResponseWriter(Transport& transport, const std::atomic<bool>& stopping)
    : transport(transport), stopping(stopping), buffer(chunkSize)
{
}

ResponseWriter::Ending ResponseWriter::Write(const Response& response, bool keepAlive)
{
    const Fault& fault = response.fault;
    const std::uint64_t size = response.body.Size();
    // Without a Content-Length the client can find the end of the body only when the connection
    // closes, hence closing.
    const bool withLength = fault.kind != Fault::Kind::Endless && fault.kind != Fault::Kind::NoContentLength;
    const bool closing = !keepAlive || !withLength;
    SendHeader(response, withLength, closing);

    switch (fault.kind)
    {
    case Fault::Kind::CloseAfter:
        // The header still announces the full size, so the client sees a body cut short at
        // min(bytes, size).
        SendBody(response.body, std::min(fault.bytes, size));
        return Ending::Close;
    case Fault::Kind::ResetAfter:
        SendBody(response.body, std::min(fault.bytes, size));
        return Ending::Reset;
    case Fault::Kind::StallAfter:
        SendBody(response.body, std::min(fault.bytes, size));
        return Ending::Stall;
    // The full body is followed by bytes the Content-Length does not cover, and the connection is
    // closed since what follows is no longer framed.
    case Fault::Kind::ExtraBytes:
        SendBody(response.body, size);
        SendZeros(fault.bytes);
        return Ending::Close;
    case Fault::Kind::Slow:
        // Here fault.bytes is the rate in bytes per second, not a count.
        SendBodySlowly(response.body, fault.bytes);
        return closing ? Ending::Close : Ending::KeepOpen;
    case Fault::Kind::Endless:
        // With no Content-Length and the maximum count, zeros flow until the server stops or the
        // transport throws.
        SendZeros(std::numeric_limits<std::uint64_t>::max());
        return Ending::Drop;
    default:
        SendBody(response.body, size);
        return closing ? Ending::Close : Ending::KeepOpen;
    }
}

void ResponseWriter::SendHeader(const Response& response, bool withLength, bool closing)
{
    std::string header =
        "HTTP/1.1 " + std::to_string(response.status) + " " +
        Poco::Net::HTTPResponse::getReasonForStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(response.status)) +
        "\r\n";
    for (const auto& [name, value] : response.headers)
        header += name + ": " + value + "\r\n";
    if (withLength)
        header += "Content-Length: " + std::to_string(response.body.Size()) + "\r\n";
    if (closing)
        header += "Connection: close\r\n";
    header += "\r\n";
    // The whole header goes out in one Send call before any of the body.
    transport.Send(header.data(), header.size());
}

void ResponseWriter::SendBody(const BodySource& body, std::uint64_t count)
{
    // A fresh stream is opened per answer, so every send starts at the beginning of the body
    // source.
    std::unique_ptr<std::istream> in = body.Open();
    while (count > 0)
    {
        in->read(buffer.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(count, buffer.size())));
        const auto read = static_cast<std::size_t>(in->gcount());
        // A short read would otherwise loop forever on a stream that is out of data.
        if (read == 0)
            throw std::runtime_error("the body ended before its announced length");
        transport.Send(buffer.data(), read);
        count -= read;
    }
}

// Ends early when the server stops.
void ResponseWriter::SendZeros(std::uint64_t count)
{
    // The buffer is refilled with zeros each time, because earlier bodies left data in it.
    std::fill(buffer.begin(), buffer.end(), '\0');
    while (count > 0 && !stopping)
    {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
        transport.Send(buffer.data(), piece);
        count -= piece;
    }
}
// Each piece goes out once the time the rate gives for the bytes before it has passed. Ends early, as a
// broken transfer, when the server stops.
void ResponseWriter::SendBodySlowly(const BodySource& body, std::uint64_t bytesPerSecond)
{
    // Sends 20 pieces a second, clamped between 1 byte and the buffer size. At 1000 bytes a second
    // each piece is 50 bytes, and after the first piece the thread sleeps until 50000 µs after the
    // start.
    const std::uint64_t piece = std::clamp<std::uint64_t>(bytesPerSecond / slowPiecesPerSecond, 1, buffer.size());
    std::unique_ptr<std::istream> in = body.Open();
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t sent = 0;
    const std::uint64_t size = body.Size();
    while (sent < size && !stopping)
    {
        in->read(buffer.data(), static_cast<std::streamsize>(std::min(size - sent, piece)));
        const auto read = static_cast<std::size_t>(in->gcount());
        if (read == 0)
            throw std::runtime_error("the body ended before its announced length");
        transport.Send(buffer.data(), read);
        sent += read;
        // Sleeping until a deadline measured from the start keeps the rate even when Send takes
        // its own time.
        std::this_thread::sleep_until(start + std::chrono::microseconds(sent * 1000000 / bytesPerSecond));
    }
    if (sent < size)
        throw std::runtime_error("the server stops");
}
} // namespace Brivane::Testing
