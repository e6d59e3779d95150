/*
 * Redirects the process's standard error descriptor into a file in a temporary folder for one
 * scope, then restores a saved copy of the original; Text reads the file.
 */
#include "tests/support/StandardErrorCapture.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace Brivane::Testing
{
// The original descriptor is duplicated before the redirect so the destructor can put it back.
StandardErrorCapture::StandardErrorCapture() : original(::dup(STDERR_FILENO))
{
    // Flushes first so text already buffered goes to the old destination.
    std::fflush(stderr);
    int file = ::open(dir.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
}

StandardErrorCapture::~StandardErrorCapture()
{
    std::fflush(stderr);
    ::dup2(original, STDERR_FILENO);
    ::close(original);
}

std::string StandardErrorCapture::Text() const
{
    // Flushes so buffered stdio text is in the file before it is read.
    std::fflush(stderr);
    return ReadWholeFile(dir.File("stderr"));
}
} // namespace Brivane::Testing
