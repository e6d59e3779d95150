#pragma once

#include "bench/BenchTools.h"
#include "bench/RequestTimes.h"

#include <cstdio>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace Brivane::Bench
{
/// How one run of a program went.
struct ProgramRun
{
    Clock::time_point started;
    double seconds = 0; // from its start until it ended
    double peakMiB = 0; // its peak resident memory
    int status = -1;    // its exit status; 128 + the signal's number when a signal ended it
    std::string output; // what it wrote on its standard output
};

/// An argument of RunProgram replaced by the start time, in steady-clock nanoseconds.
constexpr char kStartedArgument[] = "{started}";

/// Runs a program by path with its arguments (`arguments[0]` is the program; no shell), standard input from
/// /dev/null, standard output captured, standard error shared, and waits for it.
ProgramRun RunProgram(const std::vector<std::string>& arguments);

/// Whether a program of that name is found on the PATH.
bool IsInstalled(const std::string& program);

/// The test server program serving a folder, stopped when this ends (its standard input closes). It prints a
/// line for each request once it has read the request's header; the time each line comes is kept.
class ServerProcess
{
public:
    /// With TLS when `certificateFile` is not empty. Throws std::runtime_error when it does not start.
    ServerProcess(const std::string& program, const std::string& root, const std::string& certificateFile,
                  const std::string& keyFile);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    unsigned short Port() const { return port; }

    /// Seconds from `since` to the first request the server read after it; none when no request came
    /// within a second.
    std::optional<double> SecondsToFirstRequestAfter(Clock::time_point since)
    {
        return requests.SecondsToFirstAfter(since);
    }

private:
    pid_t child = -1;
    int inputWriter = -1;
    FILE* outputReader = nullptr;
    unsigned short port = 0;
    RequestTimes requests;
    std::thread reader;
};
} // namespace Brivane::Bench
