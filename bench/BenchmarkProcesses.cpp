/*
 * Starts programs with posix_spawnp and measures them. RunProgram captures standard output through
 * a pipe until end of file, then reaps the child with wait4 to get its wall time, peak memory and
 * exit status. ServerProcess keeps a server running: it reads the port from the server's first
 * line, then a thread of its own records each later line as a request until the server exits.
 * Pipes are made with O_CLOEXEC, so a child gets only the ends placed on descriptors 0 and 1.
 */
#include "bench/BenchmarkProcesses.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Brivane::Bench
{
namespace
{
// Starts a program with standard input from `input` (-1: /dev/null) and standard output into `output`.
pid_t Spawn(const std::vector<std::string>& arguments, int input, int output, const std::vector<int>& closedInChild)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input < 0)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    // The parent's ends are closed in the child as well, so that the pipe's only reader and writer
    // are the intended ones.
    for (int descriptor : closedInChild)
        posix_spawn_file_actions_addclose(&actions, descriptor);
    pid_t child = -1;
    int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + arguments[0]);
    return child;
}

int ExitStatus(int status)
{
    // A normal exit gives its code; a signal gives 128 plus its number, so SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
} // namespace

ProgramRun RunProgram(const std::vector<std::string>& arguments)
{
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    ProgramRun run;
    std::vector<std::string> withStart = arguments;
    // The start is taken before the placeholder is replaced, so the nanoseconds the child receives
    // equal run.started exactly.
    run.started = Clock::now();
    for (std::string& argument : withStart)
    {
        if (argument == kStartedArgument)
            argument = std::to_string(
                std::chrono::duration_cast<std::chrono::nanoseconds>(run.started.time_since_epoch()).count());
    }
    pid_t child = Spawn(withStart, -1, output[1], {output[0]});
    // The parent must close its write end: otherwise read never returns 0 and the loop below waits
    // forever after the child ends.
    close(output[1]);
    char buffer[4096];
    // Reads until end of file; EINTR retries, and any other error stops reading with what has been
    // got so far.
    for (ssize_t count; (count = read(output[0], buffer, sizeof buffer)) != 0;)
    {
        if (count > 0)
            run.output.append(buffer, static_cast<std::size_t>(count));
        else if (errno != EINTR)
            break;
    }
    close(output[0]);
    int status = 0;
    struct rusage usage = {};
    // wait4 rather than waitpid, for the child's rusage; it is retried on EINTR so the child is
    // always reaped.
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR)
    {
    }
    run.seconds = Seconds(Clock::now() - run.started);
    // ru_maxrss is in KiB on Linux, so dividing by 1024 gives MiB.
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.status = ExitStatus(status);
    return run;
}

bool IsInstalled(const std::string& program)
{
    // The name goes into the shell command unquoted, so it has to be a plain word.
    return RunProgram({"sh", "-c", "command -v " + program + " >/dev/null"}).status == 0;
}

ServerProcess::ServerProcess(const std::string& program, const std::string& root, const std::string& certificateFile,
                             const std::string& keyFile)
{
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> arguments = {program, "--root", root};
    if (!certificateFile.empty())
        arguments.insert(arguments.end(), {"--tls", certificateFile, keyFile});
    child = Spawn(arguments, input[0], output[1], {input[1], output[0]});
    close(input[0]);
    close(output[1]);
    inputWriter = input[1];
    outputReader = fdopen(output[0], "r");
    char line[128] = {};
    // The first line has to be "listening PORT"; anything else, or end of file, throws.
    if (!fgets(line, sizeof line, outputReader) || std::sscanf(line, "listening %hu", &port) != 1)
        throw std::runtime_error("the test server did not start: " + program);
    // One line per request; reading them also keeps the server from blocking on a full pipe.
    reader = std::thread(
        [this]
        {
            char request[512];
            // fgets returns null at end of file, which comes when the server exits after its
            // standard input has closed.
            while (fgets(request, sizeof request, outputReader))
                requests.Record();
        });
}

ServerProcess::~ServerProcess()
{
    // Closing standard input asks the server to stop; waiting for it before the join lets the
    // reader thread see end of file, and the stream is closed only after the thread that reads it
    // has ended.
    close(inputWriter);
    waitpid(child, nullptr, 0);
    reader.join();
    fclose(outputReader);
}
} // namespace Brivane::Bench
