/*
 * Shared helpers for the benchmarks: a reproducible random file written in MiB blocks, a duration
 * in seconds, a median taken on its own sorted copy, and the path of a program found from the
 * running executable's folder.
 */
#include "bench/BenchTools.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

namespace Brivane::Bench
{
void WriteRandomFile(const std::string& path, std::uint64_t size)
{
    // The fixed seed makes every call write the same bytes for the same size, so digests and
    // timings compare across runs.
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(kMiB / sizeof(std::uint64_t));
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t written = 0; written < size; written += kMiB)
    {
        for (std::uint64_t& word : block)
            word = random();
        // The last block is cut to what remains: for a size of 1 only one byte of the first block
        // is written, and a size of 0 leaves an empty file.
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min(kMiB, size - written)));
    }
}

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string ProgramBeside(const std::string& relative)
{
    // canonical resolves the /proc/self/exe link (Linux only), so a relative path such as
    // "../tests/..." is taken from the real folder of the executable.
    return (std::filesystem::canonical("/proc/self/exe").parent_path() / relative).lexically_normal().string();
}
} // namespace Brivane::Bench
