#pragma once

#include "tests/server/Fault.h"
#include "tests/server/LiveConnections.h"
#include "tests/server/RecordedRequest.h"
#include "tests/server/RequestLog.h"
#include "tests/server/ServerContent.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/ServerSocket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Poco
{
class ThreadPool;
namespace Net
{
class TCPServer;
}
} // namespace Poco

namespace Brivane::Testing
{
/// "http://127.0.0.1:" or, with `tls`, "https://127.0.0.1:" and the port.
std::string LoopbackUrl(bool tls, std::uint16_t port);

/// A real HTTP/1.1 (or HTTPS) server on 127.0.0.1 for tests and the demo: it answers resources queries and
/// serves files (with Range), each path optionally broken by a Fault, and records every request.
///
/// Answers:
/// - GET /api/resources/<type>/<sku>[;<sku>...][/<platform>]/latest[?query] (";" may come as %3B): 200 with
///   {"resources":[...]} made of the entries added for the SKUs, in request order, inserted verbatim.
/// - GET /files/<name>: the file with Content-Length; "Range: bytes=N-" gives 206 with
///   "Content-Range: bytes N-(size-1)/size", or 416 with "Content-Range: bytes */size" when N >= size.
/// - Other paths 404, other methods 405, unreadable requests 400, each with a short text body.
/// Connections stay open between requests unless the client sends "Connection: close".
///
/// Order: add content, set faults and the observer, Start, make requests, Stop (or destroy). Content, faults
/// and the accessors may also be used while the server runs, from any thread. Start once per object.
/// Start ignores SIGPIPE for the whole process: a client that vanishes mid-transfer only ends its connection.
class TestServer
{
public:
    struct Options
    {
        bool tls = false;
        std::string certificateFile, keyFile; // PEM files of the server's certificate and key, when tls
        std::uint16_t port = 0;               // 0: a port the system chooses
    };

    TestServer(); // plain HTTP
    explicit TestServer(Options options);
    ~TestServer(); // Stop()
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    /// Binds 127.0.0.1 and returns once connections are accepted. Throws (Poco::Exception) when the port is
    /// taken or the certificate or key cannot be loaded.
    void Start();

    /// Ends every connection at once, stalled and endless ones included, and joins all the server's threads.
    void Stop();

    std::uint16_t Port() const { return port; }
    std::string BaseUrl() const; // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"

    void AddResourceEntry(const std::string& type, const std::string& sku, const std::string& entryJson);

    void AddFile(const std::string& name, const std::string& content, const std::string& contentDisposition = "");
    /// Served from disk in pieces whenever it is asked for (fit for files of hundreds of MiB); its size is read
    /// at each request. A file that cannot be read then answers 500.
    void AddFileFromDisk(const std::string& name, const std::string& path);
    std::string FileUrl(const std::string& name) const; // BaseUrl() + "/files/" + the name, percent-encoded

    /// `path` is the decoded path without the query, e.g. "/files/a.dmg" or "/api/resources/soft/A;B/mac/latest".
    void SetFault(const std::string& path, Fault fault);

    /// Called on the connection's thread for every request once it is recorded; set before Start.
    void SetRequestObserver(std::function<void(const RecordedRequest&)> observer);

    /// Every request, in arrival order. A request counts once its header is read, so a connection whose TLS
    /// handshake failed adds none.
    std::vector<RecordedRequest> Requests() const;

    /// Connections taken up so far, those that failed their TLS handshake included.
    int Connections() const;

private:
    Options options;
    ServerContent content;
    RequestLog log;
    LiveConnections live;
    Poco::Net::Context::Ptr tlsContext;
    Poco::Net::ServerSocket listening;
    std::unique_ptr<Poco::ThreadPool> pool;
    std::unique_ptr<Poco::Net::TCPServer> server; // declared last: it stops before what its connections use
    std::uint16_t port = 0;
};
} // namespace Brivane::Testing
