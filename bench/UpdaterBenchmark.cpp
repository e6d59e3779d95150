// Measures the updater program as it runs, on a private Xvfb server against the test server on loopback:
// - the time from its start (just before the process is created) to its resources request reaching the server,
//   over HTTP and over HTTPS (the TLS set-up with the embedded authorities counts), for the shipped program;
// - its CPU use while its window waits on a download that the server has stalled, over 10 s;
// - its peak resident memory during a whole update (download, MD5 check, silent install through the test
//   helper) of a small and of a large installer.
// The last two run the test build (brivane_test_updater), which downloads into a temporary folder.
// Beside each figure it prints whether the goal is met and the shares of its costs, measured with programs of
// their own: a run of the updater without arguments (process start, libraries and the framework up to the
// application), the TLS set-up in a fresh process (tls_setup_time), the start with a settings manager on the
// display as a desktop session has one, and a bare window of the framework (bare_window).
//
//   updater_benchmark [--repeat N] [--size MIB] [--small MIB]
//
// Start figures are the median of N runs (11 by default), with the fastest and slowest.

#include "basictools/Exception.h"
#include "bench/BenchTools.h"
#include "bench/RequestTimes.h"
#include "bench/XSettingsOwner.h"
#include "tests/server/ServerSetup.h"
#include "tests/server/TestServer.h"
#include "tests/server/TrustedCertificates.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PollUntil.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"
#include "tests/updater/e2e/TestBuildWorld.h"
#include "updatemanager/src/network/FileDigest.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace Brivane::Bench;
using namespace Brivane::Testing;

constexpr auto kRunLimit = std::chrono::seconds(300);
constexpr auto kIdleMeasure = std::chrono::seconds(10);
constexpr double kStartGoalMs = 150.0;
constexpr double kIdleGoalPercent = 1.0;
constexpr double kMemoryGrowthToleranceMiB = 1.0;

const char* GoalMet(bool met)
{
    return met ? "met" : "not met";
}

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

/// The measurements of `runs` calls of `measure`.
template <typename Measure>
std::vector<double> Measured(int runs, Measure measure)
{
    std::vector<double> values;
    for (int run = 0; run < runs; ++run)
        values.push_back(measure());
    return values;
}

/// Waits (bounded, polling every millisecond) until `done` answers true.
void WaitUntil(const std::function<bool()>& done, const std::string& what)
{
    if (!PollUntil(done, kRunLimit, std::chrono::milliseconds(1)))
        throw std::runtime_error("gave up waiting for " + what);
}

std::unique_ptr<TestServer> StartedServer(Scheme scheme, std::function<void(const RecordedRequest&)> observer)
{
    TestServer::Options options;
    options.tls = scheme == Scheme::Https;
    options.certificateFile = TrustedCertificates().certificateFile;
    options.keyFile = TrustedCertificates().keyFile;
    auto server = std::make_unique<TestServer>(options);
    server->SetRequestObserver(std::move(observer));
    server->Start();
    return server;
}

std::unique_ptr<ChildProcess> StartUpdater(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> vector{program};
    vector.insert(vector.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(vector, ChildProcess::Streams{});
}

int Finish(ChildProcess& updater)
{
    std::optional<int> status = updater.WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(kRunLimit));
    if (!status)
        throw std::runtime_error("the updater did not end");
    return *status;
}

/// Milliseconds from the updater's start to the arrival of its resources request, for one run.
double StartToRequest(Scheme scheme)
{
    RequestTimes requests;
    std::unique_ptr<TestServer> server = StartedServer(scheme, [&](const RecordedRequest&) { requests.Record(); });
    const Clock::time_point start = Clock::now();
    // The server knows no product: the updater asks once, then ends.
    std::unique_ptr<ChildProcess> updater = StartUpdater(ProgramBeside("../updater/updater"),
                                                         {"--product-sku", "benchmark", "--server", server->BaseUrl()});
    Finish(*updater);
    std::optional<double> seconds = requests.SecondsToFirstAfter(start);
    if (!seconds)
        throw std::runtime_error("the updater ended without asking for its resources");
    return *seconds * 1000;
}

/// Milliseconds from the start of `command` to its end.
double RunTime(const std::vector<std::string>& command)
{
    const Clock::time_point start = Clock::now();
    ChildProcess child(command, ChildProcess::Streams{});
    Finish(child);
    return Milliseconds(Clock::now() - start);
}

/// The milliseconds that tls_setup_time prints, for one fresh process.
double TlsSetupTime()
{
    const TempDir folder;
    ChildProcess::Streams streams;
    streams.outputFile = folder.File("took");
    ChildProcess child({ProgramBeside("tls_setup_time")}, streams);
    if (Finish(child) != 0)
        throw std::runtime_error("tls_setup_time failed");
    std::ifstream took(streams.outputFile);
    double milliseconds = 0;
    if (!(took >> milliseconds))
        throw std::runtime_error("tls_setup_time printed no time");
    return milliseconds;
}

void PrintStartFigures(int repeat, const XvfbServer& display)
{
    std::printf("Start to resources request (median of %d, fastest, slowest), goal within %.0f ms:\n", repeat,
                kStartGoalMs);
    double httpMedian = 0;
    for (Scheme scheme : {Scheme::Http, Scheme::Https})
    {
        const std::vector<double> values = Measured(repeat, [scheme] { return StartToRequest(scheme); });
        const double median = Median(values);
        if (scheme == Scheme::Http)
            httpMedian = median;
        std::printf("  %-5s %7.1f ms  %7.1f ms  %7.1f ms  %s\n", scheme == Scheme::Https ? "HTTPS" : "HTTP", median,
                    *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
                    GoalMet(median <= kStartGoalMs));
    }

    const double toApplication =
        Median(Measured(repeat, [] { return RunTime({ProgramBeside("../updater/updater")}); }));
    const double tlsSetUp = Median(Measured(repeat, TlsSetupTime));
    double withSettingsManager = 0;
    {
        const XSettingsOwner settingsManager(display.DisplayName());
        withSettingsManager = Median(Measured(repeat, [] { return StartToRequest(Scheme::Http); }));
    }
    const double themeQuery = httpMedian - withSettingsManager;
    std::printf("Shares of the HTTP start (medians of %d):\n", repeat);
    std::printf("  %7.1f ms  process start, libraries and the framework up to the application (a run without "
                "arguments, which prints its usage)\n",
                toApplication);
    std::printf("  %7.1f ms  TLS set-up with the embedded and the system's authorities (a fresh process)\n", tlsSetUp);
    std::printf("  %7.1f ms  the framework asking the desktop theme through a gsettings child: the start is %.1f ms "
                "with a settings manager on the display, as in a desktop session\n",
                themeQuery, withSettingsManager);
    std::printf("  %7.1f ms  the rest: display connection and screens, windows, update manager, the request\n",
                httpMedian - toApplication - tlsSetUp - themeQuery);
}

/// A value of /proc/<pid>/status in KiB ("VmHWM", "VmRSS"); 0 once the process is gone.
double StatusKiB(pid_t process, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1));
    }
    return 0.0;
}

/// User and system CPU seconds that the process has used.
double CpuSeconds(pid_t process)
{
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    std::vector<std::string> values;
    while (fields >> field)
        values.push_back(field);
    if (values.size() < 13)
        throw std::runtime_error("cannot read the CPU time of process " + std::to_string(process));
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
    return (std::stod(values[11]) + std::stod(values[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void PublishPackage(TestServer& server, const TempDir& folder, const std::string& name, std::uint64_t size)
{
    const std::string path = folder.File(name);
    WriteRandomFile(path, size);
    server.AddFileFromDisk(name, path);
    server.AddResourceEntry("soft", "benchmark",
                            R"({"product_sku": "benchmark", "name": "Benchmark", "version": "2.0", "permalink": ")" +
                                server.FileUrl(name) + R"(", "size": ")" + std::to_string(size) +
                                R"(", "checksum": ")" + Brivane::UpdateManager::GetFileMd5(path) +
                                R"(", "resources_site_link": "https://brivane.invalid/benchmark"})");
}

/// CPU use in percent of `process` over kIdleMeasure, from now.
double IdleCpuPercent(pid_t process)
{
    const double before = CpuSeconds(process);
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(kIdleMeasure);
    const double used = CpuSeconds(process) - before;
    return 100.0 * used / Seconds(Clock::now() - start);
}

double BareWindowCpuPercent()
{
    ChildProcess window({ProgramBeside("bare_window")}, ChildProcess::Streams{});
    // The window shows and settles.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double percent = IdleCpuPercent(window.Id());
    window.Terminate();
    Finish(window);
    return percent;
}

void PrintIdleCpu()
{
    TestBuildWorld world;
    TempDir published;
    std::atomic<bool> downloading{false};
    std::unique_ptr<TestServer> server = StartedServer(Scheme::Http,
                                                       [&](const RecordedRequest& request)
                                                       {
                                                           if (request.target.rfind("/files/", 0) == 0)
                                                               downloading = true;
                                                       });
    PublishPackage(*server, published, "Stalled.pkg", 4 * kMiB);
    server->SetFault("/files/Stalled.pkg", Failing(Fault::Kind::StallAfter, kMiB));
    std::unique_ptr<ChildProcess> updater = StartUpdater(ProgramBeside("../tests/updater/e2e/brivane_test_updater"),
                                                         {"--product-sku", "benchmark", "--server", server->BaseUrl()});
    WaitUntil([&] { return downloading.load(); }, "the download");
    // The window and its progress bar settle at the stalled quarter.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double percent = IdleCpuPercent(updater->Id());
    updater->Terminate();
    Finish(*updater);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kIdleMeasure).count();
    std::printf("CPU use while the window waits on a stalled download, over %lld s: %.2f %%  goal under %.0f %%: %s\n",
                static_cast<long long>(seconds), percent, kIdleGoalPercent, GoalMet(percent < kIdleGoalPercent));
    std::printf("  of which the framework's own: an empty window of the framework alone uses %.2f %%\n",
                BareWindowCpuPercent());
}

struct UpdateRun
{
    double seconds = 0;
    double peakMiB = 0;
};

UpdateRun WholeUpdate(std::uint64_t size)
{
    TestBuildWorld world;
    TempDir published;
    std::unique_ptr<TestServer> server = StartedServer(Scheme::Http, {});
    PublishPackage(*server, published, "Large.pkg", size);
    const Clock::time_point start = Clock::now();
    std::unique_ptr<ChildProcess> updater = StartUpdater(ProgramBeside("../tests/updater/e2e/brivane_test_updater"),
                                                         {"--product-sku", "benchmark", "--server", server->BaseUrl()});
    // The high-water mark only grows; the last one read before the end is the run's.
    UpdateRun run;
    std::optional<int> status;
    while (!(status = updater->WaitFor(std::chrono::milliseconds(20))))
        run.peakMiB = std::max(run.peakMiB, StatusKiB(updater->Id(), "VmHWM") / 1024.0);
    run.seconds = Seconds(Clock::now() - start);
    if (*status != 0)
        throw std::runtime_error("the update ended with status " + std::to_string(*status));
    return run;
}

void PrintPeakMemory(std::uint64_t smallMiB, std::uint64_t largeMiB)
{
    std::printf("Peak resident memory of a whole update (download, check, silent install):\n");
    std::vector<double> peaks;
    for (std::uint64_t sizeMiB : {smallMiB, largeMiB})
    {
        const UpdateRun run = WholeUpdate(sizeMiB * kMiB);
        peaks.push_back(run.peakMiB);
        std::printf("  %4llu MiB installer: %6.1f MiB (the update took %.1f s)\n",
                    static_cast<unsigned long long>(sizeMiB), run.peakMiB, run.seconds);
    }
    const double growth = peaks.back() - peaks.front();
    std::printf("  grows by %.1f MiB with the larger file; goal flat (within %.0f MiB): %s\n", growth,
                kMemoryGrowthToleranceMiB, GoalMet(growth <= kMemoryGrowthToleranceMiB));
}
} // namespace

int main(int argc, char** argv)
{
    int repeat = 11;
    std::uint64_t sizeMiB = 512;
    std::uint64_t smallMiB = 64;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if (option == "--repeat")
            repeat = std::max(1, std::stoi(argv[i + 1]));
        else if (option == "--size")
            sizeMiB = std::stoull(argv[i + 1]);
        else if (option == "--small")
            smallMiB = std::stoull(argv[i + 1]);
    }
    try
    {
        // The updater's children trust the test authority through SSL_CERT_FILE, set here first.
        TrustedCertificates();
        XvfbServer display;
        ScopedEnvironment displayVariable("DISPLAY", display.DisplayName());
        PrintStartFigures(repeat, display);
        PrintIdleCpu();
        PrintPeakMemory(smallMiB, sizeMiB);
    }
    catch (const std::exception& error)
    {
        std::cerr << "updater_benchmark: " << Brivane::ExceptionText(error) << "\n";
        return 1;
    }
    return 0;
}
