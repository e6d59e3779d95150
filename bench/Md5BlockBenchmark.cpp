// The MD5 of a file from the page cache with blocks of several sizes, each in a fresh process (md5_once), against
// md5sum in the same round:
//
//   md5_block_benchmark [--size MIB] [--blocks 16,32,64,128,256,1024] [--repeat N]
//
// Prints, per block size in KiB, the median time and the median ratio to md5sum's time; the fastest is marked.

#include "bench/BenchTools.h"
#include "bench/BenchmarkProcesses.h"
#include "tests/support/TempDir.h"
#include "updatemanager/src/network/Md5Digest.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using namespace Brivane::Bench;

struct Options
{
    std::uint64_t sizeMiB = 512;
    std::vector<std::size_t> blocksKiB = {16, 32, 64, 128, 256, 1024};
    int repeat = 7;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--size")
            options.sizeMiB = std::stoull(value);
        else if (option == "--blocks")
        {
            options.blocksKiB.clear();
            std::istringstream list(value);
            for (std::string block; std::getline(list, block, ',');)
                options.blocksKiB.push_back(std::stoul(block));
        }
        else if (option == "--repeat")
            options.repeat = std::max(1, std::stoi(value));
        else
            throw std::runtime_error("unknown option " + option);
    }
    return options;
}

// The first word of a program's output: the digest.
std::string Digest(const ProgramRun& run, const char* what)
{
    if (run.status != 0)
        throw std::runtime_error(std::string(what) + " failed");
    return run.output.substr(0, run.output.find_first_of(" \n"));
}
} // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    Brivane::Testing::TempDir work;
    const std::string file = work.File("data.bin");
    WriteRandomFile(file, options.sizeMiB * kMiB);
    const std::string once = ProgramBeside("md5_once");
    // Into the page cache, and the digest that every run must give.
    const std::string expected = Digest(RunProgram({"md5sum", file}), "md5sum");

    std::map<std::size_t, std::vector<double>> times;
    std::map<std::size_t, std::vector<double>> ratios;
    std::vector<double> md5sumTimes;
    for (int round = 0; round < options.repeat; ++round)
    {
        const ProgramRun reference = RunProgram({"md5sum", file});
        Digest(reference, "md5sum");
        md5sumTimes.push_back(reference.seconds);
        for (std::size_t kib : options.blocksKiB)
        {
            const ProgramRun run = RunProgram({once, file, std::to_string(kib * 1024)});
            if (Digest(run, "md5_once") != expected)
                throw std::runtime_error("md5_once gave another digest");
            times[kib].push_back(run.seconds);
            ratios[kib].push_back(run.seconds / reference.seconds);
        }
    }
    std::size_t fastest = options.blocksKiB.front();
    for (std::size_t kib : options.blocksKiB)
    {
        if (Median(times[kib]) < Median(times[fastest]))
            fastest = kib;
    }
    std::printf("MD5 of %llu MiB from the page cache, fresh process per run, median of %d rounds; md5sum %.3f s\n",
                static_cast<unsigned long long>(options.sizeMiB), options.repeat, Median(md5sumTimes));
    std::printf("  %10s  %9s  %12s\n", "block", "time", "/ md5sum");
    for (std::size_t kib : options.blocksKiB)
        std::printf("  %6zu KiB  %7.3f s  %12.2f%s%s\n", kib, Median(times[kib]), Median(ratios[kib]),
                    kib == fastest ? "  fastest" : "",
                    kib * 1024 == Brivane::UpdateManager::Md5Digest::kFileBlockSize ? "  (GetFileMd5's)" : "");
    return 0;
}
