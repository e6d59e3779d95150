// brivane_test_server --root DIR [--tls CERT KEY] [--port N]
//
// Serves DIR (see RootFolder.h: "{server}" in a resources entry becomes the server's address) until SIGINT, SIGTERM or
// the end of standard input. Prints "listening <port>" once it accepts connections, then one line "<method> <target>"
// per request; errors go to standard error. Exit status: 0 after a clean end, 1 when the folder or the server cannot be
// set up, 2 for a usage error.

#include "tests/server/RootFolder.h"
#include "tests/server/TestServer.h"

#include <Poco/Exception.h>
#include <Poco/NumberParser.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace
{
using Brivane::Testing::TestServer;

struct Arguments
{
    std::string root;
    TestServer::Options options;
};

std::optional<Arguments> Parse(int argc, char** argv)
{
    Arguments arguments;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        const int left = argc - i - 1;
        unsigned port = 0;
        if (option == "--root" && left >= 1)
            arguments.root = argv[++i];
        else if (option == "--tls" && left >= 2)
        {
            arguments.options.tls = true;
            arguments.options.certificateFile = argv[++i];
            arguments.options.keyFile = argv[++i];
        }
        else if (option == "--port" && left >= 1 && Poco::NumberParser::tryParseUnsigned(argv[++i], port) &&
                 port <= 65535)
            arguments.options.port = static_cast<std::uint16_t>(port);
        else
            return std::nullopt;
    }
    if (arguments.root.empty())
        return std::nullopt;
    return arguments;
}

// Runs on a thread of its own; the end of standard input stops the server like a signal does.
void WatchStandardInput()
{
    char buffer[256];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0)
    {
    }
    kill(getpid(), SIGTERM);
}
} // namespace

int main(int argc, char** argv)
{
    std::optional<Arguments> arguments = Parse(argc, argv);
    if (!arguments)
    {
        std::cerr << "usage: brivane_test_server --root DIR [--tls CERT KEY] [--port N]\n";
        return 2;
    }

    // Blocked in every thread (they inherit the mask) and taken by sigwait below.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    std::mutex output;
    TestServer server(arguments->options);
    try
    {
        server.SetRequestObserver(
            [&output](const Brivane::Testing::RecordedRequest& request)
            {
                std::lock_guard<std::mutex> lock(output);
                std::cout << request.method << " " << request.target << std::endl;
            });
        // Held until "listening" is out, so that no request line comes before it.
        std::lock_guard<std::mutex> lock(output);
        server.Start();
        LoadRootFolder(server, arguments->root);
        std::cout << "listening " << server.Port() << std::endl;
    }
    catch (const Poco::Exception& error)
    {
        std::cerr << "brivane_test_server: " << error.displayText() << "\n";
        return 1;
    }
    catch (const std::exception& error)
    {
        std::cerr << "brivane_test_server: " << error.what() << "\n";
        return 1;
    }

    std::thread(WatchStandardInput).detach();
    int signal = 0;
    sigwait(&endSignals, &signal);
    server.Stop();
    return 0;
}
