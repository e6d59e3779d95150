#pragma once

#include "tests/support/TempDir.h"

#include <string>

namespace Brivane::Testing
{
/// Collects what the process writes to its standard error descriptor during one scope, from any thread.
class StandardErrorCapture
{
public:
    StandardErrorCapture();
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    std::string Text() const;

private:
    TempDir dir;
    int original = -1;
};
} // namespace Brivane::Testing
