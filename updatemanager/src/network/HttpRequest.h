#pragma once

#include "platform/Socket.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/SocketAddress.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

namespace Brivane::UpdateManager
{
class HostLookup;

/// How the last request of an HttpRequest ended.
namespace RequestState
{
enum : int
{
    None = 0,
    Complete = 1,
    Reserved = 2, // never set; whoever accepts Complete accepts it too
    Failed = 3,
    Interrupted = 4,
    ConnectionFailed = 5,
};
}

/// How the last request of an HttpRequest stands: its RequestState, and whether the server's answer was accepted
/// (its status, and for a 416 its total). Send decides it from the answer's header; the end of the body then
/// settles the state.
struct RequestOutcome
{
    int state = RequestState::None;
    bool success = false;
};

/// One HTTP(S) client: a GET per Send, whose body the caller then reads in chunks of at most 8192 bytes.
///
/// Calling order: SetRangeStart (optional), Send, then while IsSuccess: CheckResponseStream / ReadChunk
/// until the body ends; then the accessors. The client session is kept for the next Send to the same
/// scheme, host and port. Driven by one thread at a time; progress, bytes written, content length and
/// range start may be polled from another thread, and Abort may be called from another thread.
/// Nothing throws: every failure ends in a RequestState and a log line (category "web"). A chunked body
/// that is malformed or ends before its last chunk ends Interrupted, like a body cut short of its length, and
/// so does a body that Abort ended.
class HttpRequest
{
public:
    static constexpr std::size_t kChunkSize = 8192;

    HttpRequest();
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    /// The next Send asks for the bytes from `offset` on when `offset` > 0 (and resets it to 0 when the
    /// server answers with the whole file).
    void SetRangeStart(std::int64_t offset);

    /// Performs the GET and reads the response header. Header names or values holding CR, LF or NUL are
    /// refused (nothing is sent, state Failed).
    void Send(const std::string& url, const std::map<std::string, std::string>& headers);

    /// True while the body can be read; otherwise settles the request's final state.
    bool CheckResponseStream();

    /// Reads up to 8192 body bytes into `out`: what has arrived, waiting only when nothing has; the number
    /// read (0 when nothing came).
    std::int64_t ReadChunk(std::ostream& out);

    /// Ends the transfer from any thread, at any stage: a lookup of the server's name, a connect, a TLS
    /// handshake or a read in progress returns at once, and every later Send fails at once (ConnectionFailed)
    /// until ClearAbort. An abandoned lookup ends on its own thread (HostLookup.h).
    void Abort();

    /// Lets requests run again after an Abort. Call it when no other thread may still abort the transfer
    /// that the Abort was meant for.
    void ClearAbort();

    bool IsSuccess() const { return outcome.success; }
    double GetProgress() const { return progress; }
    /// Where the body ends in the file; the range start - 1 when its length is unknown. Send refuses an answer whose
    /// end does not fit in a file size.
    std::int64_t GetExpectedSize() const;
    std::int64_t GetBytesWritten() const { return bytesWritten; }
    int GetState() const { return outcome.state; }
    std::string GetFileExtension() const { return fileExtension; }
    std::int64_t GetContentLength() const { return contentLength; }
    /// Where the last answer's body starts in the file: the range start asked for, or 0 when the server
    /// answered a range request with the whole file.
    std::int64_t GetRangeStart() const { return rangeStart; }
    /// Body bytes read from the network since the last Send.
    std::int64_t GetBytesReceived() const { return bytesReceived; }
    /// The HTTP status of the last answer; 0 when none came.
    int GetStatus() const { return status; }

private:
    RequestOutcome Exchange(const std::string& url, const std::map<std::string, std::string>& headers);
    RequestOutcome SendRequest(const std::string& url, const std::map<std::string, std::string>& headers);
    bool IsAborted();
    Poco::Net::SocketAddress LookUp(const std::string& host, Poco::UInt16 port);
    void WatchSocket(int descriptor);
    RequestOutcome ReadStatus(const std::string& target, Poco::Net::HTTPResponse& response);
    RequestOutcome ReadFailedAnswer(const std::string& target, Poco::Net::HTTPResponse& response);
    // An answer whose header cannot be taken: logged, and its connection closed with the body unread.
    RequestOutcome RefuseAnswer(const std::string& reason);
    // Once the body has ended: the state it ended in, the stream let go and the connection kept or closed.
    std::optional<int> EndOfBody();
    void ReadFileName(const Poco::Net::HTTPResponse& response);
    void UpdateProgress();
    std::int64_t FillBuffer();
    void CloseConnection();
    void UseSessionFor(bool secure, const std::string& host, std::uint16_t port);

    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    std::string sessionHost; // the server name the session was made for
    std::istream* responseStream = nullptr;
    std::array<char, kChunkSize> buffer{};
    std::int64_t bytesReceived = 0;
    std::atomic<double> progress{0.0};
    std::atomic<std::int64_t> bytesWritten{0};
    RequestOutcome outcome;
    int status = 0;
    std::atomic<std::int64_t> contentLength{0};
    std::atomic<std::int64_t> rangeStart{0};
    std::string fileExtension;
    bool connectionKept = false;    // the last answer was read to its end on a connection left open
    std::int64_t answerLength = -1; // the length of the last answer's own body, when it has one (not chunked)
    bool headerReceived = false;    // the current attempt got an answer's header
    bool chunked = false;           // the last answer's body comes in chunks

    std::mutex socketMutex;
    // Guarded by socketMutex: the last lookup of the server's address and the socket of the session's
    // connection, held from before it connects until it is closed, for Abort from another thread; and whether
    // requests are aborted.
    std::shared_ptr<HostLookup> activeLookup;
    Platform::SocketHandle activeSocket;
    bool aborted = false;
};
} // namespace Brivane::UpdateManager
