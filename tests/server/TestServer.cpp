#include "tests/server/TestServer.h"

#include "tests/server/HttpConnection.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerParams.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include <csignal>
#include <stdexcept>

namespace Brivane::Testing
{
namespace
{
// Stalled and endless transfers each hold a thread until they end.
constexpr int maxConnectionThreads = 64;
} // namespace

TestServer::TestServer() : TestServer(Options()) {}

TestServer::TestServer(Options options) : options(std::move(options)) {}

TestServer::~TestServer()
{
    Stop();
}

void TestServer::Start()
{
    // The pool is kept after Stop, so a stopped server cannot be started again.
    if (pool)
        throw std::logic_error("TestServer::Start called twice");
    // Ignoring SIGPIPE makes writing to a socket the client has closed return an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    if (options.tls)
        tlsContext = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, options.keyFile,
                                            options.certificateFile, "", Poco::Net::Context::VERIFY_NONE);
    // No SO_REUSEPORT: a second server on a port in use must fail, not share it.
    listening.bind(Poco::Net::SocketAddress("127.0.0.1", options.port), true, false);
    listening.listen();
    // The actual port is read back; when options.port is 0 the system picks a free one.
    port = listening.address().port();

    auto parameters = new Poco::Net::TCPServerParams;
    parameters->setMaxThreads(maxConnectionThreads);
    // The thread and queue limits are both 64, the same size as the pool, so stalled or endless
    // transfers can occupy at most that many threads.
    parameters->setMaxQueued(maxConnectionThreads);
    pool = std::make_unique<Poco::ThreadPool>(1, maxConnectionThreads);
    HttpConnection::Services services{content, log, live, tlsContext ? tlsContext->sslContext() : nullptr};
    server =
        std::make_unique<Poco::Net::TCPServer>(new HttpConnection::Factory(services), *pool, listening, parameters);
    server->start();
}

void TestServer::Stop()
{
    if (!server)
        return;
    // Live connections are told to stop first, so that stalled, slow and endless transfers end and
    // joinAll does not wait on them.
    live.StopAll();
    // Wakes the acceptor's poll at once; it would otherwise notice the stop only after up to 250 ms.
    listening.impl()->shutdown();
    server->stop();
    pool->joinAll();
    // Resetting server makes later Stop calls, including the destructor's, return at once.
    server.reset();
    pool->stopAll();
}

std::string LoopbackUrl(bool tls, std::uint16_t port)
{
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
}

std::string TestServer::BaseUrl() const
{
    return LoopbackUrl(options.tls, port);
}

void TestServer::AddResourceEntry(const std::string& type, const std::string& sku, const std::string& entryJson)
{
    content.AddResourceEntry(type, sku, entryJson);
}

void TestServer::AddFile(const std::string& name, const std::string& text, const std::string& contentDisposition)
{
    content.AddFile(name, {std::make_shared<const std::string>(text), "", contentDisposition});
}

void TestServer::AddFileFromDisk(const std::string& name, const std::string& path)
{
    content.AddFile(name, {nullptr, path, ""});
}

std::string TestServer::FileUrl(const std::string& name) const
{
    std::string encoded;
    // Poco encodes unsafe characters plus "?#;+&=", so "a b?.bin" becomes "a%20b%3F.bin", which
    // Route decodes back to the registered name.
    Poco::URI::encode(name, "?#;+&=", encoded);
    return BaseUrl() + "/files/" + encoded;
}

void TestServer::SetFault(const std::string& path, Fault fault)
{
    content.SetFault(path, std::move(fault));
}

void TestServer::SetRequestObserver(std::function<void(const RecordedRequest&)> observer)
{
    log.SetObserver(std::move(observer));
}

std::vector<RecordedRequest> TestServer::Requests() const
{
    return log.Requests();
}

int TestServer::Connections() const
{
    return log.Connections();
}
} // namespace Brivane::Testing
