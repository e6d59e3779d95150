/*
 * Builds each exception's text once, at construction, so what() returns a pointer that lives as
 * long as the object, and turns any caught exception into text for a log line.
 */
#include "basictools/Exception.h"

#include <Poco/Exception.h>

namespace Brivane
{
CException::CException(const std::string& message, const char* file, int line)
    : text(message + "(" + file + ":" + std::to_string(line) + ")")
{
}

const char* CException::what() const noexcept
{
    return text.c_str();
}

std::string ExceptionText(const std::exception& error)
{
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&error))
        return poco->displayText();
    return error.what();
}

std::string CurrentExceptionText()
{
    try
    {
        // Rethrows the exception being handled so the catches below can sort it; called outside a
        // catch block this ends the program through std::terminate.
        throw;
    }
    catch (const std::exception& error)
    {
        return ExceptionText(error);
    }
    catch (...)
    {
        return "unknown exception";
    }
}
} // namespace Brivane
