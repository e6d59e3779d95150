#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Brivane::Testing
{
/// A misbehaviour the test server shows on the answers for one path.
struct Fault
{
    enum class Kind
    {
        None,
        CloseAfter,      // announce the full length, send `bytes` body bytes, close cleanly (TLS: close_notify)
        ResetAfter,      // send `bytes` body bytes, then reset the connection
        StallAfter,      // send `bytes` body bytes, then nothing until the client goes away or the server stops
        ExtraBytes,      // announce the real length, send it and `bytes` more, then close
        Endless,         // no Content-Length and a body that never ends
        IgnoreRange,     // answer a Range request with 200 and the whole file
        NoContentLength, // the whole body without Content-Length, ended by closing the connection
        Status,          // answer `status` with `body`
        Slow,            // send the body at about `bytes` bytes per second
    };
    Kind kind = Kind::None;
    std::uint64_t bytes = 0;
    int status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // Status: more header fields of the answer
    int times = -1; // requests it applies to; -1 = all. Later requests are answered normally.
};

/// A fault of `kind` after `bytes` body bytes, for `times` requests (-1: all).
Fault Failing(Fault::Kind kind, std::uint64_t bytes = 0, int times = -1);

/// Answers `status` with `body`.
Fault Answering(int status, const std::string& body);

/// "CloseAfter", "ResetAfter", ... ("None" for Kind::None).
std::string FaultKindName(Fault::Kind kind);

/// Reads a fault written as a small JSON object, e.g. {"kind":"ResetAfter","bytes":1000,"times":1}; the keys are
/// those of Fault. Throws std::invalid_argument naming what is wrong: not JSON, an unknown key or kind, a number
/// that is not one (or negative), a Status fault without a status of 100-599, or times other than -1 or >= 1.
Fault ParseFault(const std::string& json);
} // namespace Brivane::Testing
