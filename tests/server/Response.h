#pragma once

#include "tests/server/BodySource.h"
#include "tests/server/Fault.h"

#include <string>
#include <utility>
#include <vector>

namespace Brivane::Testing
{
/// One answer as the router decides it; the writer adds Content-Length and Connection and applies the fault.
struct Response
{
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    BodySource body;
    Fault fault; // how the writer breaks the answer (Kind::None: it does not)
};

/// An answer with a short text body.
Response TextResponse(int status, const std::string& text, const std::string& contentType = "text/plain");
} // namespace Brivane::Testing
