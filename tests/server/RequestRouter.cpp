/*
 * Turns one parsed HTTP request into a Response that the writer will send. The target is decoded
 * first, then only GET is allowed, then the content's fault for the path is taken. A Status fault
 * answers at once; any other fault is attached to the routed answer for the writer, and
 * IgnoreRange is also read by File. Paths under /files/ are served with single open-ended byte
 * ranges, and paths under /api/resources/ get the JSON built by the content.
 */
#include "tests/server/RequestRouter.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/URI.h>

#include <filesystem>
#include <optional>

namespace Brivane::Testing
{
namespace
{
const std::string filesPrefix = "/files/";
const std::string resourcesPrefix = "/api/resources/";

bool StartsWith(const std::string& text, const std::string& prefix)
{
    // Compares only the first prefix.size() characters, so a text shorter than the prefix never
    // matches.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The N of "bytes=N-"; other forms are not understood and, as HTTP allows, ignored.
std::optional<std::uint64_t> RangeStart(const Poco::Net::HTTPRequest& request)
{
    const std::string& range = request.get("Range", "");
    const std::string prefix = "bytes=";
    // A value needs at least one digit plus the trailing '-'. At most 19 digits are allowed, and
    // even 9999999999999999999 fits in 64 bits, so stoull cannot overflow.
    if (!StartsWith(range, prefix) || range.size() < prefix.size() + 2 || range.back() != '-' ||
        range.size() - prefix.size() - 1 > 19)
        return std::nullopt;
    std::string start = range.substr(prefix.size(), range.size() - prefix.size() - 1);
    // This rejects forms such as "bytes=5-9" or "bytes=-5", which leave a non-digit between the
    // prefix and the final '-'.
    if (start.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoull(start);
}
} // namespace

Response RequestRouter::Route(const Poco::Net::HTTPRequest& request) const
{
    const std::string& target = request.getURI();
    std::string path;
    try
    {
        // Only the part before '?' is decoded; when there is no '?', find gives npos and substr
        // keeps the whole target. A malformed %-escape makes Poco throw.
        Poco::URI::decode(target.substr(0, target.find('?')), path);
    }
    catch (const Poco::SyntaxException&)
    {
        return TextResponse(400, "bad request target\n");
    }
    // The method is checked after decoding, so an undecodable target gets 400 even on a non-GET
    // request.
    if (request.getMethod() != Poco::Net::HTTPRequest::HTTP_GET)
    {
        Response refusal = TextResponse(405, "only GET is served\n");
        refusal.headers.emplace_back("Allow", "GET");
        return refusal;
    }

    // The fault is taken only for decodable GET requests, so only those use up one of its times.
    Fault fault = content.TakeFault(path);
    if (fault.kind == Fault::Kind::Status)
    {
        Response answer = TextResponse(fault.status, fault.body);
        answer.headers.insert(answer.headers.end(), fault.headers.begin(), fault.headers.end());
        return answer;
    }

    Response response;
    if (StartsWith(path, filesPrefix))
        response = File(path.substr(filesPrefix.size()), request, fault);
    else if (StartsWith(path, resourcesPrefix))
        response = Resources(path.substr(resourcesPrefix.size()));
    else
        response = TextResponse(404, "not found\n");
    // The writer reads this fault to break the answer; 404 and resources answers carry it as well.
    response.fault = fault;
    return response;
}

// <type>/<sku>[;<sku>...][/<platform>]/latest
Response RequestRouter::Resources(const std::string& path) const
{
    // Segment 0 is the type and segment 1 the SKU list. With four segments, segment 2 is the
    // platform, which is only counted and is not passed on. For "app/a;b/linux/latest" the SKUs
    // are "a" and "b".
    Poco::StringTokenizer segments(path, "/");
    if ((segments.count() != 3 && segments.count() != 4) || segments[segments.count() - 1] != "latest")
        return TextResponse(404, "not found\n");
    // TOK_IGNORE_EMPTY drops empty SKUs, such as the one left by a trailing ';'.
    Poco::StringTokenizer skus(segments[1], ";", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    return TextResponse(200, content.ResourcesAnswer(segments[0], {skus.begin(), skus.end()}), "application/json");
}

Response RequestRouter::File(const std::string& name, const Poco::Net::HTTPRequest& request, const Fault& fault) const
{
    std::optional<ServerContent::File> file = content.FindFile(name);
    if (!file)
        return TextResponse(404, "not found\n");

    BodySource body;
    if (file->text)
        body = BodySource(file->text);
    else
    {
        std::error_code error;
        // A file on disk is sized when it is served, not when it is registered; a missing file or
        // a read error becomes a 500 that names it.
        std::uint64_t size = std::filesystem::file_size(file->path, error);
        if (error)
            return TextResponse(500, "cannot read " + name + ": " + error.message() + "\n");
        body = BodySource(file->path, size);
    }

    Response response{200, {{"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"}}, body, {}};
    if (!file->contentDisposition.empty())
        response.headers.emplace_back("Content-Disposition", file->contentDisposition);

    // With an IgnoreRange fault the Range header is not read, so the full 200 answer goes out.
    std::optional<std::uint64_t> start = fault.kind == Fault::Kind::IgnoreRange ? std::nullopt : RangeStart(request);
    if (!start)
        return response;
    const std::string size = std::to_string(body.Size());
    if (*start >= body.Size())
    {
        response.status = 416;
        response.headers.emplace_back("Content-Range", "bytes */" + size);
        response.body = BodySource();
        return response;
    }
    // For a 1000-byte file, "bytes=400-" gives "bytes 400-999/1000" and a body that starts at
    // offset 400.
    response.status = 206;
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(*start) + "-" +
                                                       std::to_string(body.Size() - 1) + "/" + size);
    response.body = body.From(*start);
    return response;
}
} // namespace Brivane::Testing
