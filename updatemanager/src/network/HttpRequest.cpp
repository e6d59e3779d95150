#include "updatemanager/src/network/HttpRequest.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/StringTools.h"
#include "updatemanager/src/network/BulkReadingSession.h"
#include "updatemanager/src/network/GuardedSession.h"
#include "updatemanager/src/network/HostLookup.h"
#include "updatemanager/src/network/RequestBounds.h"
#include "updatemanager/src/network/SSLContextInitializer.h"
#include "updatemanager/src/network/SizeSum.h"
#include "updatemanager/src/network/UriText.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/NumberParser.h>
#include <Poco/URI.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <sstream>
#include <utility>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "web";
constexpr std::size_t kMaxFailedAnswerDump = 64 * 1024;

// How Send ends: with the answer accepted and its body to read, or with a failure decided before any body.
constexpr RequestOutcome kAccepted{RequestState::None, true};
constexpr RequestOutcome kRefused{RequestState::Failed, false};
constexpr RequestOutcome kNoConnection{RequestState::ConnectionFailed, false};

using HttpSession = BulkReadingSession<GuardedSession<Poco::Net::HTTPClientSession>>;
using HttpsSession = BulkReadingSession<GuardedSession<Poco::Net::HTTPSClientSession>>;

Poco::Timespan Span(std::chrono::milliseconds duration)
{
    return Poco::Timespan(std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
}

// No wait of a session on its server goes unbounded.
void BoundWaits(Poco::Net::HTTPClientSession& session)
{
    RequestBounds bounds = CurrentRequestBounds();
    session.setTimeout(Span(bounds.connect), Span(bounds.send), Span(bounds.receive));
}

// The text of a failure; one that a session's bound ended names the bounds.
std::string FailureText(const std::exception& error)
{
    if (!dynamic_cast<const Poco::TimeoutException*>(&error))
        return ExceptionText(error);
    RequestBounds bounds = CurrentRequestBounds();
    return ExceptionText(error) + " (the session's bounds: " + std::to_string(bounds.connect.count()) +
           " ms to connect, " + std::to_string(bounds.send.count()) + " ms for each send, " +
           std::to_string(bounds.receive.count()) + " ms for each receive)";
}

template <typename Session, typename... Arguments>
std::unique_ptr<Poco::Net::HTTPClientSession>
MakeSession(typename Session::AddressLookup lookup, typename Session::SocketObserver observer, Arguments&&... arguments)
{
    auto session = std::make_unique<Session>(std::forward<Arguments>(arguments)...);
    BoundWaits(*session);
    session->LookUpAddressesWith(std::move(lookup));
    session->ObserveSockets(std::move(observer));
    session->setKeepAlive(true);
    return session;
}

bool IsSafeHeaderText(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string ExtensionOfPath(const std::string& decodedPath)
{
    std::vector<std::string> segments = SplitString(decodedPath, "/");
    if (segments.empty())
        return {};
    const std::string& name = segments.back();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name == "." || name == "..")
        return {};
    return name.substr(dot);
}
} // namespace

HttpRequest::HttpRequest() : session(std::make_unique<Poco::Net::HTTPClientSession>("", 0))
{
    BoundWaits(*session);
}

HttpRequest::~HttpRequest() = default;

void HttpRequest::SetRangeStart(std::int64_t offset)
{
    rangeStart = offset;
}

void HttpRequest::Send(const std::string& url, const std::map<std::string, std::string>& headers)
{
    status = 0;
    chunked = false;
    progress = 0.0;
    bytesReceived = 0;
    // A body left unread (a paused transfer) must not be taken for the next answer.
    if (responseStream)
        CloseConnection();
    responseStream = nullptr;
    outcome = Exchange(url, headers);
}

RequestOutcome HttpRequest::Exchange(const std::string& url, const std::map<std::string, std::string>& headers)
{
    for (const auto& [name, value] : headers)
    {
        if (!IsSafeHeaderText(name) || !IsSafeHeaderText(value))
        {
            Log(kCategory, LogLevel::Error, "Refused request header with a line break or NUL for ", UrlForLog(url));
            return kRefused;
        }
    }
    if (IsAborted())
    {
        Log(kCategory, LogLevel::Error, "Error connecting to ", UrlForLog(url), ": the request was aborted");
        return kNoConnection;
    }
    // A kept connection may have been closed by the server meanwhile, or hold bytes it sent past the end
    // of its last answer: a request that fails on it is sent once more on a fresh one.
    bool mayRetry = connectionKept;
    connectionKept = false;
    while (true)
    {
        headerReceived = false;
        try
        {
            return SendRequest(url, headers);
        }
        catch (const std::exception& error)
        {
            CloseConnection();
            responseStream = nullptr;
            if (std::exchange(mayRetry, false) && !headerReceived)
                continue;
            Log(kCategory, LogLevel::Error, "Error connecting to ", UrlForLog(url), ": ", FailureText(error));
            return kNoConnection;
        }
    }
}

RequestOutcome HttpRequest::SendRequest(const std::string& url, const std::map<std::string, std::string>& headers)
{
    bool secure = StartsWithIgnoringCase(url, "https://");
    std::string fullUrl = secure || StartsWithIgnoringCase(url, "http://") ? url : "http://" + url;
    Poco::URI uri(fullUrl);
    fileExtension = ExtensionOfPath(uri.getPath());
    UseSessionFor(secure, uri.getHost(), uri.getPort());

    std::string target = RequestTarget(uri.getPath(), uri.getRawQuery());
    Log(kCategory, LogLevel::Info, "Request URI: ", target);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
    if (!uri.getUserInfo().empty())
    {
        std::string userInfo = uri.getUserInfo();
        std::size_t colon = userInfo.find(':');
        std::string user = userInfo.substr(0, colon);
        std::string password = colon == std::string::npos ? "" : userInfo.substr(colon + 1);
        Poco::Net::HTTPBasicCredentials(user, password).authenticate(request);
        Log(kCategory, LogLevel::Debug, "Authenticate with ", user);
    }
    for (const auto& [name, value] : headers)
        request.set(name, value);
    if (rangeStart > 0)
        request.set("Range", "bytes=" + std::to_string(rangeStart.load()) + "-");

    session->sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session->receiveResponse(response);
    headerReceived = true;
    responseStream = &body;
    status = response.getStatus();
    chunked = response.getChunkedTransferEncoding();
    if (body.fail() || body.bad())
    {
        CloseConnection();
        responseStream = nullptr;
        Log(kCategory, LogLevel::Error, "Connection failed.");
        return kNoConnection;
    }
    if (CLog::GetInstance()->IsEnabled(kCategory, sizeof kCategory - 1, LogLevel::Debug))
    {
        std::ostringstream header;
        response.write(header);
        Log(kCategory, LogLevel::Debug, "Response Header: ", header.str());
    }
    std::string length = response.get("Content-Length", "");
    answerLength = -1;
    if (length.empty())
    {
        contentLength = -1;
        Log(kCategory, LogLevel::Warning, "ContentLength not found in response of request ", target);
    }
    else
    {
        std::int64_t announced = Poco::NumberParser::parse64(length, ',');
        // Where the body ends in the file must be a file size too.
        if (announced < 0 || !AddSizes(rangeStart, announced))
        {
            contentLength = -1;
            return RefuseAnswer("Bad response header: Content-Length: " + length + " after the range start " +
                                std::to_string(rangeStart.load()));
        }
        contentLength = announced;
        if (!chunked)
            answerLength = contentLength;
    }
    RequestOutcome answered = ReadStatus(target, response);
    ReadFileName(response);
    // What lies in the output before the body: the bytes before the range start.
    bytesWritten = rangeStart.load();
    UpdateProgress();
    return answered;
}

void HttpRequest::UseSessionFor(bool secure, const std::string& host, std::uint16_t port)
{
    if (session->secure() == secure && sessionHost == host && session->getPort() == port)
        return;
    {
        std::lock_guard<std::mutex> lock(socketMutex);
        activeSocket.Release();
    }
    auto lookup = [this](const std::string& name, Poco::UInt16 namePort) { return LookUp(name, namePort); };
    auto observer = [this](int descriptor) { WatchSocket(descriptor); };
    if (secure)
        session = MakeSession<HttpsSession>(lookup, observer, host, port, Poco::Brivane::SessionClientContext());
    else
        session = MakeSession<HttpSession>(lookup, observer, host, port);
    sessionHost = host;
}

RequestOutcome HttpRequest::ReadStatus(const std::string& target, Poco::Net::HTTPResponse& response)
{
    switch (response.getStatus())
    {
    case Poco::Net::HTTPResponse::HTTP_OK:
        // A server that ignores the range sends the whole file: the body starts at byte 0.
        if (rangeStart > 0)
        {
            Log(kCategory, LogLevel::Warning, "Range ignored by the server, the answer starts at 0: ", target);
            rangeStart = 0;
        }
        return kAccepted;
    case Poco::Net::HTTPResponse::HTTP_CREATED:
    case Poco::Net::HTTPResponse::HTTP_ACCEPTED:
    case Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT:
    case Poco::Net::HTTPResponse::HTTP_FOUND:
        return kAccepted;
    case Poco::Net::HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE:
    {
        const std::string& contentRange = response.get("Content-Range");
        std::size_t slash = contentRange.rfind('/');
        if (slash != std::string::npos)
        {
            Poco::UInt64 total = 0;
            if (!Poco::NumberParser::tryParseUnsigned64(contentRange.substr(slash + 1), total) ||
                total > static_cast<Poco::UInt64>(std::numeric_limits<std::int64_t>::max()))
                return RefuseAnswer("Bad response header: Content-Range: " + contentRange);
            if (static_cast<std::int64_t>(total) < rangeStart)
            {
                // The file shrank: the answer fails, and its own body is read as a failed answer's is.
                Log(kCategory, LogLevel::Warning, "Range start ", rangeStart.load(), " is past the end of the file (",
                    total, " bytes): ", target);
                break;
            }
            contentLength = static_cast<std::int64_t>(total) - rangeStart;
            if (contentLength == 0)
                return kAccepted;
        }
        break;
    }
    default:
        break;
    }
    return ReadFailedAnswer(target, response);
}

RequestOutcome HttpRequest::ReadFailedAnswer(const std::string& target, Poco::Net::HTTPResponse& response)
{
    std::ostringstream answer;
    response.write(answer);
    while (responseStream && !EndOfBody() && answer.tellp() < static_cast<std::streamoff>(kMaxFailedAnswerDump))
        ReadChunk(answer);
    if (responseStream)
        CloseConnection();
    responseStream = nullptr;
    Log(kCategory, LogLevel::Error, "Request ", target, " failed,\n  response:\n", answer.str());
    return kRefused;
}

RequestOutcome HttpRequest::RefuseAnswer(const std::string& reason)
{
    Log(kCategory, LogLevel::Error, reason);
    // Its body stays unread: the connection cannot serve another request.
    CloseConnection();
    responseStream = nullptr;
    return kRefused;
}

void HttpRequest::ReadFileName(const Poco::Net::HTTPResponse& response)
{
    if (!response.has("Content-Disposition"))
        return;
    for (const std::string& token : SplitString(response.get("Content-Disposition"), "; "))
    {
        if (token.rfind("filename=", 0) != 0)
            continue;
        std::string name = token.substr(9);
        std::size_t first = name.find_first_not_of('"');
        std::size_t last = name.find_last_not_of('"');
        name = first == std::string::npos ? "" : name.substr(first, last - first + 1);
        std::size_t dot = name.rfind('.');
        if (dot != std::string::npos)
            fileExtension = name.substr(dot);
        return;
    }
}

std::int64_t HttpRequest::GetExpectedSize() const
{
    // A request that got no answer keeps the length of an earlier one, which need not fit its own range start: the
    // length then counts as unknown.
    return AddSizes(rangeStart, contentLength).value_or(rangeStart - 1);
}

void HttpRequest::UpdateProgress()
{
    if (contentLength == -1)
        return;
    // An empty body is whole before any byte: no 0 / 0.
    const std::int64_t expected = GetExpectedSize();
    progress = expected > 0 ? static_cast<double>(bytesWritten) / static_cast<double>(expected) : 1.0;
}

bool HttpRequest::CheckResponseStream()
{
    if (!responseStream)
        return false;
    std::optional<int> end = EndOfBody();
    if (!end)
        return true;
    outcome.state = *end;
    return false;
}

std::optional<int> HttpRequest::EndOfBody()
{
    bool allAnnounced = contentLength != -1 && bytesReceived >= contentLength;
    if (allAnnounced || responseStream->eof())
    {
        responseStream = nullptr;
        // Only an answer read to the end of its own body, no more and no less, leaves the connection fit for the next
        // request; what a 416 says of the file is not its body's length.
        if (answerLength != -1 && bytesReceived == answerLength)
            connectionKept = true;
        else
            CloseConnection();
        // A body that ends cleanly short of its announced length was cut off: it can be resumed. So was one of unknown
        // length whose end came from an abort shutting the connection.
        bool serverEnded = contentLength == -1 && !IsAborted();
        return allAnnounced || serverEnded ? RequestState::Complete : RequestState::Interrupted;
    }
    if (!responseStream->good())
    {
        responseStream = nullptr;
        CloseConnection();
        // A chunked body that broke off before its last chunk can be resumed, like one cut short of its length.
        bool pastTheEnd = !chunked && (contentLength == -1 || bytesWritten >= GetExpectedSize());
        return pastTheEnd ? RequestState::Failed : RequestState::Interrupted;
    }
    return std::nullopt;
}

std::int64_t HttpRequest::ReadChunk(std::ostream& out)
{
    std::int64_t count = FillBuffer();
    if (count > 0)
    {
        out.write(buffer.data(), count);
        bytesWritten = out.fail() || out.bad() ? -1 : static_cast<std::int64_t>(out.tellp());
        UpdateProgress();
        bytesReceived += count;
    }
    if (responseStream->bad())
        CloseConnection();
    return count;
}

// Takes what has arrived, piece by piece, so that bytes received before the connection broke are kept; waits
// only while nothing has come.
std::int64_t HttpRequest::FillBuffer()
{
    std::streambuf& source = *responseStream->rdbuf();
    std::streamsize count = 0;
    const std::streamsize wanted = static_cast<std::streamsize>(buffer.size());
    try
    {
        while (count < wanted)
        {
            std::streamsize available = source.in_avail();
            if (available > 0)
            {
                count += source.sgetn(buffer.data() + count, std::min(available, wanted - count));
                continue;
            }
            if (count > 0)
                break;
            if (std::char_traits<char>::eq_int_type(source.sgetc(), std::char_traits<char>::eof()))
            {
                responseStream->setstate(std::ios::eofbit);
                break;
            }
        }
    }
    catch (const std::exception& error)
    {
        Log(kCategory, LogLevel::Warning, "Reading the answer failed: ", FailureText(error));
        responseStream->setstate(std::ios::badbit);
    }
    return count;
}

void HttpRequest::Abort()
{
    std::lock_guard<std::mutex> lock(socketMutex);
    aborted = true;
    activeSocket.Shutdown();
    if (activeLookup)
        activeLookup->Abandon();
}

void HttpRequest::ClearAbort()
{
    std::lock_guard<std::mutex> lock(socketMutex);
    aborted = false;
}

bool HttpRequest::IsAborted()
{
    std::lock_guard<std::mutex> lock(socketMutex);
    return aborted;
}

// Called by the session before each new connection.
Poco::Net::SocketAddress HttpRequest::LookUp(const std::string& host, Poco::UInt16 port)
{
    auto lookup = std::make_shared<HostLookup>(host, port);
    {
        std::lock_guard<std::mutex> lock(socketMutex);
        if (aborted)
            throw Poco::Net::NetException("the request was aborted");
        activeLookup = lookup;
    }
    return lookup->Wait();
}

// Called by the session with each new socket before it connects.
void HttpRequest::WatchSocket(int descriptor)
{
    std::lock_guard<std::mutex> lock(socketMutex);
    activeSocket.Hold(descriptor);
    if (aborted)
        throw Poco::Net::NetException("the request was aborted");
}

void HttpRequest::CloseConnection()
{
    std::lock_guard<std::mutex> lock(socketMutex);
    activeSocket.Release();
    connectionKept = false;
    session->reset();
}
} // namespace Brivane::UpdateManager
