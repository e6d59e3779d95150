// Measures the background downloader (download, size and MD5 check) against curl followed by md5sum, on
// the same file served over loopback by the test server, over HTTP and HTTPS, and the downloader's peak
// memory for two file sizes.
//
//   download_benchmark [--size MIB] [--small MIB] [--repeat N] [--server PATH]
//
// Each figure is the median of N runs (3 by default).

#include "bench/BenchTools.h"
#include "tests/server/TestCertificates.h"
#include "tests/support/TempDir.h"
#include "updatemanager/src/network/BackgroundDownloader.h"
#include "updatemanager/src/network/FileDigest.h"
#include "updatemanager/src/network/SSLContextInitializer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Bench;
using Clock = std::chrono::steady_clock;

// The test server program on a served folder, stopped when this ends (its standard input closes).
class ServerProcess
{
public:
    ServerProcess(const std::string& program, const std::string& root, const Brivane::Testing::TestCertificates* tls)
    {
        int input[2];
        int output[2];
        if (pipe(input) != 0 || pipe(output) != 0)
            throw std::runtime_error("pipe failed");
        child = fork();
        if (child == 0)
        {
            dup2(input[0], 0);
            dup2(output[1], 1);
            close(input[1]);
            close(output[0]);
            if (tls)
                execl(program.c_str(), program.c_str(), "--root", root.c_str(), "--tls", tls->certificateFile.c_str(),
                      tls->keyFile.c_str(), static_cast<char*>(nullptr));
            else
                execl(program.c_str(), program.c_str(), "--root", root.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        stdinWriter = input[1];
        stdoutReader = fdopen(output[0], "r");
        char line[128] = {};
        if (!fgets(line, sizeof line, stdoutReader) || std::sscanf(line, "listening %hu", &port) != 1)
            throw std::runtime_error("the test server did not start: " + program);
        // The server prints a line per request; drain them so it never blocks on a full pipe.
        drain = std::thread(
            [this]
            {
                char ignored[256];
                while (fgets(ignored, sizeof ignored, stdoutReader))
                {
                }
            });
    }

    ~ServerProcess()
    {
        close(stdinWriter);
        waitpid(child, nullptr, 0);
        drain.join();
        fclose(stdoutReader);
    }

    unsigned short Port() const { return port; }

private:
    pid_t child = -1;
    int stdinWriter = -1;
    FILE* stdoutReader = nullptr;
    unsigned short port = 0;
    std::thread drain;
};

// Peak resident memory of this process since the last reset, in MiB.
double PeakResidentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

void ResetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Run
{
    double seconds;
    double peakMiB;
};

Run RunDownloader(const std::string& url, const std::string& destination, const std::string& md5, std::uint64_t size)
{
    std::filesystem::remove(destination);
    ResetPeakResident();
    BackgroundDownloader downloader;
    Clock::time_point start = Clock::now();
    downloader.StartDownload(BackgroundDownloader::Data(url, destination, md5, size, 0, ""), true);
    while (downloader.GetStatus() == DownloadStatus::Idle || downloader.GetStatus() == DownloadStatus::Downloading)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double seconds = Seconds(Clock::now() - start);
    if (downloader.GetStatus() != DownloadStatus::Complete)
        throw std::runtime_error("the download of " + url + " did not complete");
    return {seconds, PeakResidentMiB()};
}

double RunCurl(const std::string& url, const std::string& destination, const std::string& caFile)
{
    std::filesystem::remove(destination);
    std::string command = "curl -s -o '" + destination + "' " + (caFile.empty() ? "" : "--cacert '" + caFile + "' ") +
                          "'" + url + "' && md5sum '" + destination + "' > /dev/null";
    Clock::time_point start = Clock::now();
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("curl or md5sum failed: " + command);
    return Seconds(Clock::now() - start);
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t sizeMiB = 512;
    std::uint64_t smallMiB = 64;
    int repeat = 3;
    std::string serverProgram = ProgramBeside("../tests/server/brivane_test_server");
    for (int i = 1; i + 1 < argc; i += 2)
    {
        std::string option = argv[i];
        if (option == "--size")
            sizeMiB = std::stoull(argv[i + 1]);
        else if (option == "--small")
            smallMiB = std::stoull(argv[i + 1]);
        else if (option == "--repeat")
            repeat = std::max(1, std::stoi(argv[i + 1]));
        else if (option == "--server")
            serverProgram = argv[i + 1];
    }
    signal(SIGPIPE, SIG_IGN);
    Brivane::Testing::TempDir work;
    Brivane::Testing::TestCertificates certificates = Brivane::Testing::TestCertificates::Generate(work.File("pki"));
    setenv("SSL_CERT_FILE", certificates.caFile.c_str(), 1);
    Poco::Brivane::SSLContextInitializer tls;

    std::filesystem::create_directories(work.File("root/files"));
    std::filesystem::create_directories(work.File("downloads"));
    std::filesystem::permissions(work.File("downloads"), std::filesystem::perms::owner_all);
    std::cout << "Writing the served files (" << sizeMiB << " MiB and " << smallMiB << " MiB)..." << std::endl;
    WriteRandomFile(work.File("root/files/large.bin"), sizeMiB * kMiB);
    WriteRandomFile(work.File("root/files/small.bin"), smallMiB * kMiB);
    std::string largeMd5 = GetFileMd5(work.File("root/files/large.bin"));
    std::string smallMd5 = GetFileMd5(work.File("root/files/small.bin"));
    std::string destination = work.File("downloads/file.bin");

    std::printf("\n%-6s %12s %10s %16s %10s %7s %14s\n", "scheme", "downloader s", "MB/s", "curl+md5sum s", "MB/s",
                "ratio", "peak RSS MiB");
    double megabytes = static_cast<double>(sizeMiB * kMiB) / 1e6;
    for (bool secure : {false, true})
    {
        ServerProcess server(serverProgram, work.File("root"), secure ? &certificates : nullptr);
        std::string base = std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(server.Port());
        double peakMiB = 0;
        double downloader =
            Median(repeat,
                   [&]
                   {
                       Run run = RunDownloader(base + "/files/large.bin", destination, largeMd5, sizeMiB * kMiB);
                       peakMiB = std::max(peakMiB, run.peakMiB);
                       return run.seconds;
                   });
        double curl = Median(
            repeat, [&] { return RunCurl(base + "/files/large.bin", destination, secure ? certificates.caFile : ""); });
        std::printf("%-6s %12.2f %10.0f %16.2f %10.0f %7.2f %14.1f\n", secure ? "https" : "http", downloader,
                    megabytes / downloader, curl, megabytes / curl, downloader / curl, peakMiB);
        if (!secure)
        {
            Run small = RunDownloader(base + "/files/small.bin", destination, smallMd5, smallMiB * kMiB);
            std::printf("peak RSS of the downloader: %.1f MiB for %llu MiB, %.1f MiB for %llu MiB\n", small.peakMiB,
                        static_cast<unsigned long long>(smallMiB), peakMiB, static_cast<unsigned long long>(sizeMiB));
        }
    }
    return 0;
}
