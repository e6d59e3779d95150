/*
 * Rethrows the exception being handled to learn its type, then prints its what() text, or a fixed
 * line for any other kind, to standard error.
 */
#include "platform/EscapedException.h"

#include <cstdio>
#include <exception>

namespace Brivane::Platform
{
void ReportEscapedException(const std::string& where) noexcept
{
    try
    {
        throw;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "%s: %s\n", where.c_str(), error.what());
    }
    catch (...)
    {
        std::fprintf(stderr, "%s: unknown exception\n", where.c_str());
    }
}
} // namespace Brivane::Platform
