/*
 * Redirects std::cout into an in-memory string stream for the lifetime of one object and puts the
 * previous buffer back when it ends; Text returns everything written so far.
 */
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace Brivane::Testing
{
/// Collects what is written to std::cout during one scope.
class StdoutCapture
{
public:
    StdoutCapture() : original(std::cout.rdbuf(captured.rdbuf())) {}
    ~StdoutCapture() { std::cout.rdbuf(original); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string Text() const { return captured.str(); }
    std::streambuf* Buffer() { return captured.rdbuf(); }

private:
    std::ostringstream captured;
    std::streambuf* original;
};
} // namespace Brivane::Testing
