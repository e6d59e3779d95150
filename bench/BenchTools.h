#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Brivane::Bench
{
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;

/// `size` bytes of reproducible random data, written to `path` a MiB at a time.
void WriteRandomFile(const std::string& path, std::uint64_t size);

double Seconds(Clock::duration duration);

/// The middle value of the measurements (the mean of the two middle ones for an even count); 0 for none.
double Median(std::vector<double> values);

/// The path of a program of the same build tree, given relative to the running benchmark's folder.
std::string ProgramBeside(const std::string& relative);
} // namespace Brivane::Bench
