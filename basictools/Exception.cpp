#include "basictools/Exception.h"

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
} // namespace Brivane
