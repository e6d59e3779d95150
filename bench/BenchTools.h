#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Brivane::Bench
{
constexpr std::uint64_t kMiB = 1024 * 1024;

/// `size` bytes (a whole number of MiB) of reproducible random data, written to `path` a MiB at a time.
void WriteRandomFile(const std::string& path, std::uint64_t size);

double Seconds(std::chrono::steady_clock::duration duration);

/// The median of `runs` measurements.
template <typename Measure>
double Median(int runs, Measure measure)
{
    std::vector<double> values;
    for (int run = 0; run < runs; ++run)
        values.push_back(measure());
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// The path of a program of the same build tree, given relative to the running benchmark's folder.
std::string ProgramBeside(const std::string& relative);
} // namespace Brivane::Bench
