// Measures the background downloader (download, size and MD5 check, in a process of its own with its TLS
// set-up) against `curl -o` followed by `md5sum`, and `wget -O` followed by `md5sum` when wget is installed,
// on files of random bytes served over loopback by the test server, over HTTP and HTTPS.
//
//   download_benchmark [--sizes 1B,1M,64M,512M] [--repeat N] [--server PATH] [--fetcher PATH]
//
// Each round runs the downloader and the others one after the other on the same file, so that every ratio is
// taken within one round; each figure is the median over N rounds (5 by default). Also printed: the split
// between transfer and verification, the time from each program's start to the first request byte at the
// server, the peak memory, GetFileMd5 against md5sum on the largest file, the TLS set-up, and the goals.

#include "bench/BenchTools.h"
#include "bench/BenchmarkProcesses.h"
#include "tests/server/TestCertificates.h"
#include "tests/support/TempDir.h"
#include "updatemanager/src/network/FileDigest.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using namespace Brivane::Bench;
using Brivane::UpdateManager::GetFileMd5;

// Whole MiB are shown as MiB, anything else as bytes: 64 * kMiB gives "64 MiB", 1 gives "1 B" and
// 1536 gives "1536 B".
std::string SizeText(std::uint64_t size)
{
    return size % kMiB == 0 ? std::to_string(size / kMiB) + " MiB" : std::to_string(size) + " B";
}

// "1B", "64M": bytes or MiB.
std::uint64_t ParseSize(const std::string& text)
{
    // stoull stops at the first non-digit, so "64M" gives 64, then 67108864 bytes; any suffix
    // other than 'M' counts as bytes, so "1B" gives 1.
    std::uint64_t number = std::stoull(text);
    return text.back() == 'M' ? number * kMiB : number;
}

// One download by one tool: the whole time, split into transfer and what follows it.
struct Measure
{
    // Wall time of the whole download, process starts included.
    double total = 0;
    double transfer = 0;
    // For the downloader, the time from the last byte to the end as it reports it; for the others,
    // md5sum's whole run.
    double verify = 0;
    double peakMiB = 0;
    double firstRequest = 0; // seconds from the start to the first request byte at the server
    // Milliseconds from the process start to a ready TLS context, against tlsSetupMs measured from
    // the start of the program's own code; both stay 0 for the other tools.
    double tlsReadyMs = 0;   // the downloader only
    double tlsSetupMs = 0;
};

struct Served
{
    std::uint64_t size;
    std::string url;
    // The digest computed from the served file before any download; every tool's result is checked
    // against it.
    std::string md5;
};

struct Setting
{
    // A reference: a Setting must not outlive the ServerProcess it was made with, which lives for
    // one scheme only.
    ServerProcess& server;
    std::string caFile; // empty over HTTP
    std::string destination;
    std::string fetcher;
};

double ValueAfter(const std::string& text, const std::string& key)
{
    // Finds the first "key " and parses the number after it: in "tls_ready_ms 12.5 tls_setup_ms
    // 3.1 verify_s 0.002", the key "verify_s" gives 0.002. A missing key throws, and so does stod
    // with no number after it.
    std::size_t at = text.find(key + " ");
    if (at == std::string::npos)
        throw std::runtime_error("no " + key + " in: " + text);
    return std::stod(text.substr(at + key.size() + 1));
}

void Require(const ProgramRun& run, const std::string& what)
{
    if (run.status != 0)
        throw std::runtime_error(what + " failed with status " + std::to_string(run.status));
}

double FirstRequest(Setting& setting, const ProgramRun& run)
{
    // A server that saw no request within a second counts as 0, so the round is kept rather than
    // dropped.
    return setting.server.SecondsToFirstRequestAfter(run.started).value_or(0);
}

Measure RunDownloader(Setting& setting, const Served& file)
{
    // The old file is removed first, so each tool writes afresh and a file left by an earlier tool
    // cannot pass its check.
    std::filesystem::remove(setting.destination);
    // kStartedArgument becomes the process's start time, which lets download_once measure its TLS
    // readiness from the moment it was started.
    ProgramRun run = RunProgram(
        {setting.fetcher, file.url, setting.destination, file.md5, std::to_string(file.size), kStartedArgument});
    Require(run, "the downloader");
    Measure measure;
    measure.total = run.seconds;
    measure.verify = ValueAfter(run.output, "verify_s");
    // Transfer is whatever is not verification, so it holds the process start and the TLS set-up
    // too.
    measure.transfer = measure.total - measure.verify;
    measure.peakMiB = run.peakMiB;
    measure.firstRequest = FirstRequest(setting, run);
    measure.tlsReadyMs = ValueAfter(run.output, "tls_ready_ms");
    measure.tlsSetupMs = ValueAfter(run.output, "tls_setup_ms");
    return measure;
}

// A download by another program, then md5sum, which must find the right digest.
Measure RunWithMd5sum(Setting& setting, const Served& file, const std::vector<std::string>& download)
{
    std::filesystem::remove(setting.destination);
    ProgramRun transfer = RunProgram(download);
    Require(transfer, download[0]);
    ProgramRun verify = RunProgram({"md5sum", setting.destination});
    Require(verify, "md5sum");
    // rfind at position 0 tests that the output starts with the digest, as md5sum prints the
    // digest first and the path after it.
    if (verify.output.rfind(file.md5, 0) != 0)
        throw std::runtime_error(download[0] + " did not download " + file.url);
    Measure measure;
    measure.transfer = transfer.seconds;
    measure.verify = verify.seconds;
    measure.total = transfer.seconds + verify.seconds;
    // The two processes run one after the other, so the larger of their peaks is the peak of the
    // pair.
    measure.peakMiB = std::max(transfer.peakMiB, verify.peakMiB);
    measure.firstRequest = FirstRequest(setting, transfer);
    return measure;
}

Measure RunCurl(Setting& setting, const Served& file)
{
    // -s silences the progress meter; over HTTPS the test authority is passed so the server's
    // certificate is accepted.
    std::vector<std::string> command = {"curl", "-s", "-o", setting.destination};
    if (!setting.caFile.empty())
        command.insert(command.end(), {"--cacert", setting.caFile});
    command.push_back(file.url);
    return RunWithMd5sum(setting, file, command);
}

Measure RunWget(Setting& setting, const Served& file)
{
    std::vector<std::string> command = {"wget", "-q", "-O", setting.destination};
    if (!setting.caFile.empty())
        command.push_back("--ca-certificate=" + setting.caFile);
    command.push_back(file.url);
    return RunWithMd5sum(setting, file, command);
}

struct Tool
{
    std::string name;
    std::function<Measure(Setting&, const Served&)> run;
};

// The figures of one tool for one scheme and size, over the rounds.
struct Series
{
    std::vector<Measure> runs;
    // Index 1 of each round is curl+md5sum, so its own ratios are all 1.
    std::vector<double> ratios;            // total / curl + md5sum's total in the same round
    std::vector<double> ratiosToCurlAlone; // total / curl's own time in the same round

    // A pointer to member picks the figure: MedianOf(&Measure::total) gives the median total over
    // the rounds.
    double MedianOf(double Measure::*field) const
    {
        std::vector<double> values;
        for (const Measure& run : runs)
            values.push_back(run.*field);
        return Median(values);
    }
};

using Key = std::tuple<std::string, std::uint64_t, std::string>; // scheme, size, tool

struct Options
{
    // 1 B, 1 MiB, 64 MiB and 512 MiB unless --sizes is given.
    std::vector<std::uint64_t> sizes = {1, kMiB, 64 * kMiB, 512 * kMiB};
    int repeat = 5;
    std::string server;
    std::string fetcher;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    // By default both programs are found from the benchmark executable's own folder.
    options.server = ProgramBeside("../tests/server/brivane_test_server");
    options.fetcher = ProgramBeside("download_once");
    // Options are read in pairs; a last argument with no value after it is not read.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        std::string option = argv[i];
        std::string value = argv[i + 1];
        if (option == "--sizes")
        {
            // --sizes replaces the default list rather than adding to it.
            options.sizes.clear();
            std::istringstream list(value);
            for (std::string size; std::getline(list, size, ',');)
                options.sizes.push_back(ParseSize(size));
        }
        else if (option == "--repeat")
            options.repeat = std::max(1, std::stoi(value));
        else if (option == "--server")
            options.server = value;
        else if (option == "--fetcher")
            options.fetcher = value;
        else
            throw std::runtime_error("unknown option " + option);
    }
    return options;
}

void PrintGoal(const std::string& goal, double value, double limit, const char* format)
{
    char figure[64];
    std::snprintf(figure, sizeof figure, format, value);
    // Every goal is an upper bound, met when the value does not exceed its limit.
    std::printf("  %-72s %10s  %s\n", goal.c_str(), figure, value <= limit ? "met" : "NOT met");
}
} // namespace

int main(int argc, char** argv)
{
    Options options = ParseOptions(argc, argv);
    // A pipe whose reader has gone then gives a write error instead of a signal that would end the
    // benchmark.
    signal(SIGPIPE, SIG_IGN);
    Brivane::Testing::TempDir work;
    Brivane::Testing::TestCertificates certificates = Brivane::Testing::TestCertificates::Generate(work.File("pki"));
    // The downloader trusts the test authority as one of the system's; its embedded ones stay as they are.
    setenv("SSL_CERT_FILE", certificates.caFile.c_str(), 1);
    // Programs that honour TMPDIR put their temporary files under the work folder, which is
    // removed with it.
    setenv("TMPDIR", work.Path().c_str(), 1);
    std::filesystem::create_directories(work.File("root/files"));
    std::filesystem::create_directories(work.File("downloads"));
    std::filesystem::permissions(work.File("downloads"), std::filesystem::perms::owner_all);

    // The order matters: the ratios below divide by the tool at index 1, which must be
    // curl+md5sum; wget is appended only after it.
    std::vector<Tool> tools = {{"downloader", RunDownloader}, {"curl+md5sum", RunCurl}};
    if (IsInstalled("wget"))
        tools.push_back({"wget+md5sum", RunWget});
    // Each digest is computed once from the served file and serves every round of both schemes.
    std::map<std::uint64_t, std::string> md5s;
    for (std::uint64_t size : options.sizes)
    {
        std::cout << "Writing the served file of " << SizeText(size) << "..." << std::endl;
        std::string path = work.File("root/files/" + std::to_string(size) + ".bin");
        WriteRandomFile(path, size);
        md5s[size] = GetFileMd5(path);
    }

    std::map<Key, Series> results;
    // HTTP first, then HTTPS; each scheme gets its own server, stopped when `server` goes out of
    // scope at the end of the iteration.
    for (bool secure : {false, true})
    {
        std::string scheme = secure ? "https" : "http";
        ServerProcess server(options.server, work.File("root"), secure ? certificates.certificateFile : "",
                             secure ? certificates.keyFile : "");
        Setting setting{server, secure ? certificates.caFile : "", work.File("downloads/file.bin"), options.fetcher};
        std::string base = scheme + "://127.0.0.1:" + std::to_string(server.Port()) + "/files/";
        for (std::uint64_t size : options.sizes)
        {
            std::cout << "Downloading " << SizeText(size) << " over " << scheme << "..." << std::endl;
            Served file{size, base + std::to_string(size) + ".bin", md5s[size]};
            // Within a round all tools fetch the same file one after the other, so the ratios
            // compare runs taken under the same load.
            for (int round = 0; round < options.repeat; ++round)
            {
                std::vector<Measure> measures;
                for (const Tool& tool : tools)
                    measures.push_back(tool.run(setting, file));
                for (std::size_t index = 0; index < tools.size(); ++index)
                {
                    Series& series = results[{scheme, size, tools[index].name}];
                    series.runs.push_back(measures[index]);
                    // Each tool's total over curl+md5sum's in the same round: 0.6 s against 1.2 s
                    // gives 0.5.
                    series.ratios.push_back(measures[index].total / measures[1].total);
                    // Against curl's transfer alone, without md5sum, which is the fair comparison
                    // for a small file where the start of a process dominates.
                    series.ratiosToCurlAlone.push_back(measures[index].total / measures[1].transfer);
                }
            }
        }
    }

    std::printf("\n%-6s %-8s %-12s %9s %11s %9s %9s %14s %9s\n", "scheme", "size", "tool", "total s", "transfer s",
                "verify s", "peak MiB", "first byte ms", "ratio");
    // The map orders keys by scheme, then size, then tool name, so "http" comes before "https" and
    // sizes rise.
    for (const auto& [key, series] : results)
    {
        const auto& [scheme, size, tool] = key;
        std::printf("%-6s %-8s %-12s %9.3f %11.3f %9.3f %9.1f %14.1f %9.2f\n", scheme.c_str(), SizeText(size).c_str(),
                    tool.c_str(), series.MedianOf(&Measure::total), series.MedianOf(&Measure::transfer),
                    series.MedianOf(&Measure::verify), series.MedianOf(&Measure::peakMiB),
                    series.MedianOf(&Measure::firstRequest) * 1000, Median(series.ratios));
    }
    std::printf("(ratio: total time over curl + md5sum's in the same round; transfer: until the last byte is "
                "written, the program's start included; verify: what follows it)\n");

    std::vector<double> tlsReady;
    std::vector<double> tlsSetup;
    std::vector<double> beforeMain;
    for (const auto& [key, series] : results)
    {
        // Only the downloader reports TLS figures; they are pooled over every scheme and size, so
        // 2 schemes, 4 sizes and 5 rounds give 40 starts.
        if (std::get<2>(key) != "downloader")
            continue;
        for (const Measure& run : series.runs)
        {
            tlsReady.push_back(run.tlsReadyMs);
            tlsSetup.push_back(run.tlsSetupMs);
            // Readiness counts from the process start and set-up from the start of main, so their
            // difference is the time spent before main runs.
            beforeMain.push_back(run.tlsReadyMs - run.tlsSetupMs);
        }
    }
    std::printf("\nTLS context with the embedded authorities (medians of %zu starts): set up in %.1f ms from the start "
                "of the program's code; ready %.1f ms after the process was started, %.1f ms of which pass before "
                "that code runs (loading the program and its libraries)\n",
                tlsReady.size(), Median(tlsSetup), Median(tlsReady), Median(beforeMain));

    std::uint64_t largest = *std::max_element(options.sizes.begin(), options.sizes.end());
    std::uint64_t smallest = *std::min_element(options.sizes.begin(), options.sizes.end());
    std::string largestPath = work.File("root/files/" + std::to_string(largest) + ".bin");
    std::vector<double> md5Ratios;
    std::vector<double> ownTimes;
    std::vector<double> md5sumTimes;
    // GetFileMd5 runs in this process and md5sum in a process of its own, both on a file that has
    // just been read and is therefore in the page cache.
    for (int round = 0; round < options.repeat; ++round)
    {
        Clock::time_point start = Clock::now();
        // A digest other than the one taken at the start stops the benchmark rather than timing a
        // wrong result.
        if (GetFileMd5(largestPath) != md5s[largest])
            throw std::runtime_error("GetFileMd5 gave another digest");
        double own = Seconds(Clock::now() - start);
        ProgramRun md5sum = RunProgram({"md5sum", largestPath});
        Require(md5sum, "md5sum");
        ownTimes.push_back(own);
        md5sumTimes.push_back(md5sum.seconds);
        // The ratio is taken within each round and its median reported, rather than a ratio of the
        // two medians.
        md5Ratios.push_back(own / md5sum.seconds);
    }
    std::printf("GetFileMd5 of %s from the page cache: %.3f s, md5sum %.3f s, ratio %.2f\n", SizeText(largest).c_str(),
                Median(ownTimes), Median(md5sumTimes), Median(md5Ratios));

    // A sorted copy lists the peaks by rising size and puts the second-largest size at index
    // size() - 2.
    std::vector<std::uint64_t> sizes = options.sizes;
    std::sort(sizes.begin(), sizes.end());
    std::string peaks;
    for (std::uint64_t size : sizes)
    {
        char peak[64];
        std::snprintf(peak, sizeof peak, "%s%.1f MiB for %s", peaks.empty() ? "" : ", ",
                      results[{"http", size, "downloader"}].MedianOf(&Measure::peakMiB), SizeText(size).c_str());
        peaks += peak;
    }
    std::printf("The downloader's peak memory over HTTP: %s\n", peaks.c_str());

    auto ratio = [&](const std::string& scheme, std::uint64_t size) {
        return Median(results[{scheme, size, "downloader"}].ratios);
    };
    // The smallest file over HTTPS is where process start and TLS set-up weigh most against curl.
    const Series& smallHttps = results[{"https", smallest, "downloader"}];
    std::printf("\nGoals\n");
    PrintGoal("downloader / (curl + md5sum), " + SizeText(largest) + " over HTTP, at most 0.60", ratio("http", largest),
              0.60, "%.2f");
    PrintGoal("downloader / (curl + md5sum), " + SizeText(largest) + " over HTTPS, at most 0.75",
              ratio("https", largest), 0.75, "%.2f");
    PrintGoal("GetFileMd5 / md5sum, at most 1.00", Median(md5Ratios), 1.00, "%.2f");
    PrintGoal("TLS context set up from the program's start, at most 20 ms", Median(tlsSetup), 20, "%.1f ms");
    PrintGoal("downloader / curl's whole time, " + SizeText(smallest) + " over HTTPS, at most 1.50",
              Median(smallHttps.ratiosToCurlAlone), 1.50, "%.2f");
    // Flat: once a file is large enough to fill the buffers, a larger one needs no more.
    if (sizes.size() >= 2)
    {
        // The second entry from the end of the sorted list; with "--sizes 1M,1M" it is the same
        // size as the largest and the growth is 0.
        std::uint64_t smaller = sizes[sizes.size() - 2];
        // Median peaks over HTTP: 6.2 MiB for 512 MiB against 5.9 MiB for 64 MiB gives +0.3 MiB,
        // which is met.
        double growth = results[{"http", largest, "downloader"}].MedianOf(&Measure::peakMiB) -
                        results[{"http", smaller, "downloader"}].MedianOf(&Measure::peakMiB);
        PrintGoal("downloader's peak memory, " + SizeText(largest) + " against " + SizeText(smaller) +
                      ", grows by at most 0.5 MiB",
                  growth, 0.5, "%+.1f MiB");
    }
    return 0;
}
