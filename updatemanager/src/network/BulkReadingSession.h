#pragma once

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace Brivane::UpdateManager
{
/// A client session that reads the body of an answer with a Content-Length in large pieces: the library
/// reads a body 4 KiB at a time, which costs a system call per 4 KiB of a large download. Answers without a
/// length (close-delimited or chunked, whose framing the library reads byte by byte) are read as the
/// library does. Nothing is read past the body: the read-ahead holds only bytes of the current answer and is
/// dropped with every new request.
template <typename Session>
class BulkReadingSession : public Session
{
public:
    using Session::Session;

    std::ostream& sendRequest(Poco::Net::HTTPRequest& request) override
    {
        DropReadAhead();
        return Session::sendRequest(request);
    }

    std::istream& receiveResponse(Poco::Net::HTTPResponse& response) override
    {
        DropReadAhead();
        std::istream& body = Session::receiveResponse(response);
        remaining =
            response.hasContentLength() && !response.getChunkedTransferEncoding() ? response.getContentLength64() : -1;
        return body;
    }

protected:
    int read(char* buffer, std::streamsize length) override
    {
        if (remaining < 0)
            return Session::read(buffer, length);
        if (next == filled)
        {
            std::streamsize wanted = std::min<std::streamsize>(static_cast<std::streamsize>(kReadAheadSize), remaining);
            if (wanted <= 0)
                return 0;
            int received = Session::read(readAhead.get(), wanted);
            if (received <= 0)
                return received;
            next = 0;
            filled = static_cast<std::size_t>(received);
            remaining -= received;
        }
        std::size_t count = std::min(static_cast<std::size_t>(length), filled - next);
        std::memcpy(buffer, readAhead.get() + next, count);
        next += count;
        return static_cast<int>(count);
    }

private:
    void DropReadAhead()
    {
        next = filled = 0;
        remaining = -1;
    }

    static constexpr std::size_t kReadAheadSize = 256 * 1024;
    // Left uninitialised: only what a body fills is ever touched, which keeps a small download small.
    std::unique_ptr<char[]> readAhead{new char[kReadAheadSize]};
    std::size_t next = 0;
    std::size_t filled = 0;
    std::streamsize remaining = -1; // body bytes not yet read from the connection; -1: read as the library does
};
} // namespace Brivane::UpdateManager
