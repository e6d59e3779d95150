#pragma once

#include <exception>
#include <string>

namespace Brivane
{
/// The system's own exception: a message with the source place that raised it.
/// Its text is the message followed by "(", the source file, ":", the line and ")".
class CException : public std::exception
{
public:
    CException(const std::string& message, const char* file, int line);

    const char* what() const noexcept override;

private:
    std::string text;
};

/// An exception's whole text for a log line: the library's exceptions give their display text, whose
/// `what()` is only their class name.
std::string ExceptionText(const std::exception& error);

/// Inside a catch block: the text of the exception being handled, ExceptionText for a std::exception and
/// "unknown exception" for anything else. For the catch-all at a thread's edge.
std::string CurrentExceptionText();
} // namespace Brivane
