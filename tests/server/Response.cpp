/*
 * Builds a Response from a status and text, with the text held in a shared string as its body.
 */
#include "tests/server/Response.h"

#include <memory>

namespace Brivane::Testing
{
Response TextResponse(int status, const std::string& text, const std::string& contentType)
{
    // The Fault is value-initialised, so the writer does not break this answer.
    return Response{status, {{"Content-Type", contentType}}, BodySource(std::make_shared<const std::string>(text)), {}};
}
} // namespace Brivane::Testing
