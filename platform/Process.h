#pragma once

#include <string>
#include <vector>

namespace Brivane::Platform
{
/// Full path of the running executable; empty when the system cannot tell.
std::string ExecutablePath();

/// File name of the loaded image (executable or shared library) that contains `address`, as the loader
/// reports it (a main program started through PATH may be a bare name). False when no image holds it.
bool ImageNameOfAddress(const void* address, std::string& imageName);

/// Makes a write to a connection that the peer has closed fail with EPIPE instead of ending the whole process
/// with SIGPIPE (the network libraries write to sockets without asking for that themselves).
void IgnoreBrokenPipes();

/// Replaces the running process with `program` (a path; no lookup in PATH, no command interpreter), whose
/// argument vector is `arguments` exactly, element 0 included. The program gets the standard streams and no
/// other descriptor of ours, no blocked or pending SIGPIPE and the default SIGPIPE disposition, whatever
/// IgnoreBrokenPipes or the libraries did here, and an empty signal mask. Returns only when the program could
/// not be started (missing, not executable, a folder); the signal mask and SIGPIPE's disposition are then
/// as they were, and every descriptor above 2 is open still, but close-on-exec.
void ReplaceProcess(const std::string& program, const std::vector<std::string>& arguments);
} // namespace Brivane::Platform
