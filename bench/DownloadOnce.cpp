// One download by the background downloader in a process of its own, as the updater makes it: TLS set up
// with the embedded authorities, then the download with its size and MD5 checks.
//
//   download_once URL DESTINATION MD5 SIZE STARTED
//
// STARTED is the steady-clock time, in nanoseconds, at which the benchmark started this process. Prints one
// line "tls_ready_ms R tls_setup_ms S verify_s V": the TLS context ready R ms after the start, S ms after the
// program's code began (the set-up runs on a thread of its own while the download starts), and the time from the
// last byte written to the complete download V s (the verification that is left once the transfer is over). Exit status
// 0 when the download completed, 1 when not, 2 for a usage error.

#include "updatemanager/src/network/BackgroundDownloader.h"
#include "updatemanager/src/network/SSLContextInitializer.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace
{
using namespace Brivane::UpdateManager;
using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

bool IsRunning(int status)
{
    return status == DownloadStatus::Idle || status == DownloadStatus::Downloading;
}
} // namespace

int main(int argc, char** argv)
{
    Clock::time_point entered = Clock::now();
    if (argc != 6)
    {
        std::fprintf(stderr, "usage: download_once URL DESTINATION MD5 SIZE STARTED\n");
        return 2;
    }
    Clock::time_point started{std::chrono::nanoseconds(std::stoll(argv[5]))};
    Poco::Brivane::SSLContextInitializer tls;

    BackgroundDownloader downloader;
    downloader.StartDownload(BackgroundDownloader::Data(argv[1], argv[2], argv[3], std::stoull(argv[4]), 0, ""), true);
    // The context is set up on a thread of its own meanwhile; an HTTPS download waits for it.
    Poco::Brivane::DefaultClientContext();
    Clock::time_point ready = Clock::now();
    Clock::time_point transferred{};
    while (IsRunning(downloader.GetStatus()))
    {
        if (transferred == Clock::time_point{} && downloader.GetProgress() >= 1.0)
            transferred = Clock::now();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    Clock::time_point ended = Clock::now();
    if (transferred == Clock::time_point{})
        transferred = ended;
    std::printf("tls_ready_ms %.3f tls_setup_ms %.3f verify_s %.6f\n", Milliseconds(ready - started),
                Milliseconds(ready - entered), Milliseconds(ended - transferred) / 1000);
    return downloader.GetStatus() == DownloadStatus::Complete ? 0 : 1;
}
