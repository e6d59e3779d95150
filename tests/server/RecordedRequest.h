#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Brivane::Testing
{
/// One request as the test server read it.
struct RecordedRequest
{
    std::string method;
    std::string target;                                       // exactly as received (still percent-encoded)
    std::vector<std::pair<std::string, std::string>> headers; // as received, in order
    int connection = 0; // 1, 2, ... in the order the server took up its connections

    /// The value of the first header field called `name` (compared without regard to case); "" when absent.
    std::string Header(const std::string& name) const;
};
} // namespace Brivane::Testing
