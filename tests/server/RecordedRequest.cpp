/*
 * Header scans the fields in received order and returns the first name that matches without regard
 * to case, otherwise an empty string.
 */
#include "tests/server/RecordedRequest.h"

#include <Poco/String.h>

namespace Brivane::Testing
{
std::string RecordedRequest::Header(const std::string& name) const
{
    for (const auto& [fieldName, value] : headers)
    {
        if (Poco::icompare(fieldName, name) == 0)
            return value;
    }
    return "";
}
} // namespace Brivane::Testing
