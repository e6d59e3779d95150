#include "bench/BenchTools.h"

#include <filesystem>
#include <fstream>
#include <random>

namespace Brivane::Bench
{
void WriteRandomFile(const std::string& path, std::uint64_t size)
{
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(kMiB / sizeof(std::uint64_t));
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t written = 0; written < size; written += kMiB)
    {
        for (std::uint64_t& word : block)
            word = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(kMiB));
    }
}

double Seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

std::string ProgramBeside(const std::string& relative)
{
    return (std::filesystem::canonical("/proc/self/exe").parent_path() / relative).lexically_normal().string();
}
} // namespace Brivane::Bench
