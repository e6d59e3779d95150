#pragma once

#include "tests/server/Response.h"
#include "tests/server/ServerContent.h"

#include <Poco/Net/HTTPRequest.h>

namespace Brivane::Testing
{
/// Decides the answer to one request from the server's content: resources answers, files with ranges, faults,
/// 404 for unknown paths, 400 for a target that cannot be decoded, 405 for methods other than GET.
/// Borrows the content, which must outlive it. Takes a fault's use from the content for every routed request.
class RequestRouter
{
public:
    explicit RequestRouter(ServerContent& content) : content(content) {}

    Response Route(const Poco::Net::HTTPRequest& request) const;

private:
    Response Resources(const std::string& path) const;
    Response File(const std::string& name, const Poco::Net::HTTPRequest& request, const Fault& fault) const;

    ServerContent& content;
};
} // namespace Brivane::Testing
