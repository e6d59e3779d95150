/*
 * Runs the test server as a separate program and checks how it behaves from the command line. The
 * first line on standard output reads "listening <port>", and each request it answers is echoed as
 * "METHOD target". It exits with 0 on SIGINT or when its standard input ends. A second test passes
 * bad arguments and a bad folder, then checks the exit status (2 for usage, 1 for a folder
 * problem), the message on standard error and an empty standard output. ProgramRun owns the three
 * pipes and the process handle of one launch.
 */
#include "tests/server/tests/TestClient.h"

#include "tests/server/TestServer.h"
#include "tests/support/TempDir.h"

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Brivane::Testing::Get;
using Brivane::Testing::LoopbackUrl;
using Brivane::Testing::OpenSession;
using Brivane::Testing::Scheme;
using Brivane::Testing::SchemeName;
using Brivane::Testing::TempDir;
using Brivane::Testing::TrustedCertificates;

/// The program with its three standard streams connected to the test.
class ProgramRun
{
public:
    // Members are built in declaration order: the pipes exist before launch takes their addresses,
    // and the two streams wrap the pipes only after the process has started.
    explicit ProgramRun(const std::vector<std::string>& arguments)
        : handle(Poco::Process::launch(BRIVANE_TEST_SERVER_PROGRAM, arguments, &input, &output, &errors)),
          outputStream(output), errorStream(errors)
    {
    }

    // Blocks until the program writes a whole line or closes its output; when the output is closed
    // the line comes back empty, which the refusal test relies on.
    std::string OutputLine()
    {
        std::string line;
        std::getline(outputStream, line);
        return line;
    }

    // Reads until the program closes standard error, so this normally blocks until the program
    // exits.
    std::string Errors()
    {
        std::string text;
        Poco::StreamCopier::copyToString(errorStream, text);
        return text;
    }

    // Closing the write end gives the program end of input, one of its two ways to end.
    void CloseInput() { input.close(Poco::Pipe::CLOSE_WRITE); }
    void Interrupt() { Poco::Process::requestTermination(handle.id()); }
    int Wait() { return handle.wait(); }

private:
    Poco::Pipe input, output, errors;
    Poco::ProcessHandle handle;
    Poco::PipeInputStream outputStream, errorStream;
};

std::string WriteRoot(const TempDir& root)
{
    root.Write("resources/soft/A.json", R"({"product_sku":"A","permalink":"{server}/files/a.bin"})");
    root.Write("files/a.bin", "0123456789");
    root.Write("files/a.bin.fault", R"({"kind":"Status","status":503,"body":"busy","times":1})");
    return root.Path().string();
}

TEST(TestServerProgramTest, ServesItsFolderAndLogsEachRequestUntilToldToEnd)
{
    const struct
    {
        Scheme scheme;
        bool interrupt; // SIGINT, else the end of standard input
    } cases[] = {{Scheme::Http, false}, {Scheme::Https, true}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(SchemeName(row.scheme) + (row.interrupt ? " ended by SIGINT" : " ended by end of input"));
        TempDir root;
        std::vector<std::string> arguments{"--root", WriteRoot(root)};
        // --tls takes two values, the certificate file and then the key file.
        if (row.scheme == Scheme::Https)
            arguments.insert(arguments.end(),
                             {"--tls", TrustedCertificates().certificateFile, TrustedCertificates().keyFile});
        ProgramRun program(arguments);

        // The program's first line must announce the port before any request can be sent.
        const std::string listening = program.OutputLine();
        ASSERT_EQ(listening.rfind("listening ", 0), 0u) << listening << program.Errors();
        // "listening " is 10 characters, so for "listening 54321" substr(10) is "54321".
        const auto port = static_cast<std::uint16_t>(std::stoi(listening.substr(10)));
        auto session = OpenSession(port, row.scheme);
        const std::string address = LoopbackUrl(row.scheme == Scheme::Https, port);
        // The expected body shows the placeholder replaced by the server's own base URL.
        EXPECT_EQ(Get(*session, "/api/resources/soft/A/mac/latest?architecture=intel").body,
                  R"({"resources":[{"product_sku":"A","permalink":")" + address + R"(/files/a.bin"}]})");
        // The fault applies once: the first request gets 503, and the next one gets the real 10
        // bytes.
        EXPECT_EQ(Get(*session, "/files/a.bin").status, 503);
        EXPECT_EQ(Get(*session, "/files/a.bin").body, "0123456789");

        // Every request is logged in order, the 503 included, with its target as sent, query and
        // all.
        EXPECT_EQ(program.OutputLine(), "GET /api/resources/soft/A/mac/latest?architecture=intel");
        EXPECT_EQ(program.OutputLine(), "GET /files/a.bin");
        EXPECT_EQ(program.OutputLine(), "GET /files/a.bin");
        if (row.interrupt)
            program.Interrupt();
        else
            program.CloseInput();
        // Either way of ending must give status 0 and nothing on standard error.
        EXPECT_EQ(program.Wait(), 0);
        EXPECT_EQ(program.Errors(), "");
    }
}

TEST(TestServerProgramTest, RefusesBadArgumentsAndFolders)
{
    TempDir root;
    WriteRoot(root);
    // A fault file with no b.bin beside it makes the folder invalid, which is the last case below.
    root.Write("files/b.bin.fault", R"({"kind":"Sometimes"})");
    const struct
    {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {{}, 2, "usage: brivane_test_server --root DIR [--tls CERT KEY] [--port N]"},
        {{"--root", root.Path().string(), "--port", "http"}, 2, "usage:"},
        {{"--root", root.Path().string(), "--tls", "only-one"}, 2, "usage:"},
        {{"--root", root.File("missing")}, 1, "missing: not a folder"},
        {{"--root", root.Path().string()}, 1, "b.bin.fault: there is no file b.bin beside it"},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.message);
        ProgramRun program(row.arguments);
        // Errors is read first and drains standard error until exit; Wait then collects the
        // status, and OutputLine is empty because nothing was printed. The "--port http" case
        // gives a non-numeric port, and "--tls only-one" gives a certificate with no key.
        EXPECT_NE(program.Errors().find(row.message), std::string::npos);
        EXPECT_EQ(program.Wait(), row.status);
        EXPECT_EQ(program.OutputLine(), "");
    }
}
} // namespace
