/*
 * Queries the resources server about products and merges the answers into their registry entries.
 * Ask groups the descriptions that want resources by product type. For each type,
 * QueryResourcesServer checks every path segment, builds the URL and fetches it through
 * GetResourcesJson, reusing one HttpRequest; a parsed answer goes to ReadAnswer. ReadAnswer checks
 * the JSON shape. ReadEntry then finds each entry's product by id, then by SKU, and applies
 * AddResourceServerInfo to copies before storing them. GetResourcesJson bounds the whole exchange
 * with an ExchangeDeadline, reads the body up to kMaxJsonTextSize, and parses it only afterwards.
 */
#include "updatemanager/src/manager/ResourcesQuery.h"

#include "basictools/Exception.h"
#include "basictools/HeaderConstants.h"
#include "basictools/JsonFile.h"
#include "basictools/Log.h"
#include "platform/SystemInfo.h"
#include "updatemanager/src/manager/PrintableText.h"
#include "updatemanager/src/manager/ServerDescriptions.h"
#include "updatemanager/src/network/ExchangeDeadline.h"
#include "updatemanager/src/network/HttpRequest.h"
#include "updatemanager/src/network/RequestBounds.h"
#include "updatemanager/src/network/UriText.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <system_error>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "update_manager";
constexpr char kWebCategory[] = "web";
constexpr char kNotPlainReason[] = ": \"/ ? # %\", blanks and control characters are not allowed";

using boost::property_tree::ptree;

// A process of another architecture that runs translated reports it through this setting; a system without
// the setting (ENOENT) runs everything natively.
bool IsProcessTranslated()
{
    int translated = 0;
    std::size_t size = sizeof translated;
    // Any failure other than a missing setting is taken as a translated process.
    if (Platform::SysctlByName("sysctl.proc_translated", &translated, &size) == -1)
        return errno != ENOENT;
    // A positive value reports translation; zero reports a native process.
    return translated > 0;
}

// A SKU, type or platform becomes one segment of the request path: nothing in it may end the segment, start a
// query or a fragment, or escape.
bool IsPlainRequestSegment(const std::string& text)
{
    // Example: "ab/c" and "a b" are refused. An empty text has nothing to refuse and passes.
    return std::none_of(text.begin(), text.end(),
                        [](char c)
                        { return IsControlCharacter(c) || c == ' ' || c == '/' || c == '?' || c == '#' || c == '%'; });
}

// The JSON reader turns an array into children without names and an object into named children; an empty
// one reads as either.
bool ChildrenAreNamed(const ptree& node, bool named)
{
    // A node with its own text is a value, neither object nor array. Example: {"a":1} has one
    // child named "a", so it is an object and not an array; [1] has one child with an empty name,
    // so it is the reverse.
    return node.data().empty() &&
           std::all_of(node.begin(), node.end(),
                       [named](const ptree::value_type& child) { return child.first.empty() != named; });
}

bool IsJsonObject(const ptree& node)
{
    return ChildrenAreNamed(node, true);
}

bool IsJsonArray(const ptree& node)
{
    return ChildrenAreNamed(node, false);
}

ResourcesQuery::KeyGroups GroupByType(const std::vector<ProductDescription>& descriptions, bool macArmPatchOnly)
{
    ResourcesQuery::KeyGroups groups;
    for (const ProductDescription& description : descriptions)
    {
        // With macArmPatchOnly, only products flagged as needing the macARM patch are kept, for
        // the second pass of Ask. The map orders the groups by type name.
        if (description.getResources && (!macArmPatchOnly || description.macArmPatchNeeded))
            groups[description.key.type].push_back(description.key.key);
    }
    return groups;
}

// The keys that may go into a request; the others are logged.
std::vector<std::string> PlainKeys(const std::string& type, const std::vector<std::string>& keys)
{
    std::vector<std::string> plain;
    for (const std::string& key : keys)
    {
        if (IsPlainRequestSegment(key))
            plain.push_back(key);
        else
            Log(kCategory, LogLevel::Error, " Refused to ask the resources server about the SKU ", Printable(key),
                " of type ", type, kNotPlainReason);
    }
    return plain;
}
// Sends the request and reads the whole body of its answer into `body`; false when the answer is refused (logged
// by the request) or too large.
bool ReceiveJsonText(HttpRequest& request, const std::string& url, const std::map<std::string, std::string>& headers,
                     std::ostringstream& body)
{
    // A refused answer returns before any of the body is read.
    request.Send(url, headers);
    if (!request.IsSuccess())
        return false;
    while (request.CheckResponseStream())
    {
        request.ReadChunk(body);
        // The size is checked after each chunk, so the body can pass the limit by up to one chunk
        // before reading stops.
        if (body.tellp() > static_cast<std::streamoff>(kMaxJsonTextSize))
        {
            // The rest stays unread: the next Send closes the connection.
            Log(kWebCategory, LogLevel::Error, "Failed to get resources, answer larger than ", kMaxJsonTextSize,
                " bytes.");
            return false;
        }
    }
    return true;
}
} // namespace

ResourcesQuery::ResourcesQuery(ProductRegistry& registry, const std::string& serverUrl,
                               const Parameters& extraParameters)
    : registry(registry), serverUrl(serverUrl), extraParameters(extraParameters)
{
}

void ResourcesQuery::Ask(const std::vector<ProductDescription>& descriptions, const std::string& platform)
{
    // The first pass covers every product that wants resources. The second pass, which runs only
    // when translated, asks again about the patched ones; its accepted entries overwrite what the
    // first pass stored for them.
    QueryResourcesServer(GroupByType(descriptions, false), platform);
    if (IsProcessTranslated())
        QueryResourcesServer(GroupByType(descriptions, true), PlatformMacArm);
}

void ResourcesQuery::QueryResourcesServer(const KeyGroups& groups, const std::string& platform)
{
    // The platform is checked once, before any request; a refused platform means no type is asked
    // about.
    if (!IsPlainRequestSegment(platform))
    {
        Log(kCategory, LogLevel::Error, " Refused to ask the resources server for the platform ", Printable(platform),
            kNotPlainReason);
        return;
    }
    HttpRequest request;
    for (const auto& [type, listedKeys] : groups)
    {
        if (!IsPlainRequestSegment(type))
        {
            Log(kCategory, LogLevel::Error, " Refused to ask the resources server about the type ", Printable(type),
                kNotPlainReason);
            continue;
        }
        std::vector<std::string> keys = PlainKeys(type, listedKeys);
        // A type whose listed keys were all refused is skipped rather than asked with an empty key
        // list.
        if (keys.empty() && !listedKeys.empty())
            continue;
        // Example: type "app", keys {"A","B"} and platform "mac" in a native process give
        // serverUrl + "/api/resources/app/A;B/mac/latest?architecture=intel".
        std::string url = MakeResourcesUrl(serverUrl, type, keys, platform, "latest") +
                          (IsProcessTranslated() ? "?architecture=ARM" : "?architecture=intel");
        ptree answer;
        if (GetResourcesJson(request, url, answer, extraParameters))
        {
            ReadAnswer(type, keys, answer);
            continue;
        }
        // A connection failure ends the whole query, because the remaining types go to the same
        // server; any other failure skips only this type.
        if (request.GetState() == RequestState::ConnectionFailed)
        {
            Log(kCategory, LogLevel::Error, " Could not connect to resources server.");
            return;
        }
        Log(kCategory, LogLevel::Error, " Could not get product information for ",
            stlutils::join(keys.begin(), keys.end(), ";"), ": invalid response (no response or invalid json format");
    }
}

void ResourcesQuery::ReadAnswer(const std::string& type, const std::vector<std::string>& keys, const ptree& answer)
{
    std::string keyList = stlutils::join(keys.begin(), keys.end(), ";");
    // The answer must be an object. A missing "resources" member is not logged and changes
    // nothing.
    if (!IsJsonObject(answer))
    {
        Log(kCategory, LogLevel::Error, " Could not get product information for ", keyList,
            ": the answer is not a JSON object");
        return;
    }
    auto resources = answer.get_child_optional("resources");
    if (!resources)
        return;
    if (!IsJsonArray(*resources))
    {
        Log(kCategory, LogLevel::Error, " Could not get product information for ", keyList,
            ": \"resources\" is not an array");
        return;
    }
    // Each element is read on its own; a malformed one is logged and skipped without stopping the
    // rest.
    for (const auto& [unnamed, element] : *resources)
    {
        if (IsJsonObject(element))
            ReadEntry(type, element);
        else
            Log(kCategory, LogLevel::Error, " Skipped an entry of the resources answer for ", keyList,
                ": not a JSON object");
    }
}

void ResourcesQuery::ReadEntry(const std::string& type, const ptree& element)
{
    std::string sku = element.get("product_sku", "");
    std::string id = element.get("product_id", "");
    // An entry that names neither a SKU nor an id cannot be matched and is dropped without a log
    // line.
    if (sku.empty() && id.empty())
        return;
    // Both lookups use the request's type; the id wins over the SKU when both are registered.
    ProductInfo* entry = registry.FindRegistered(ProductKey(id, type));
    if (!entry)
        entry = registry.FindRegistered(ProductKey(sku, type));
    if (!entry)
    {
        Log(kCategory, LogLevel::Error, "Server gave an unknown sku/product_id: ", "\n", "[LOG] ## ", "sku", " = ",
            Printable(sku), "\n", "[LOG] ## ", "product_id", " = ", Printable(id));
        return;
    }
    // Read into copies: an entry that is rejected half-way changes nothing.
    ProductDescription description = entry->description;
    ServerProductInfo server = entry->server;
    if (!AddResourceServerInfo(description, server, element))
    {
        Log(kCategory, LogLevel::Warning, " Could not get product information for ", entry->description.key.key,
            ": invalid description data");
        return;
    }
    // The copies are stored only after AddResourceServerInfo has accepted the whole entry.
    entry->description = std::move(description);
    entry->server = std::move(server);
}

bool GetResourcesJson(HttpRequest& request, const std::string& url, boost::property_tree::ptree& out,
                      const std::map<std::string, std::string>& headers)
{
    std::ostringstream body;
    // The bound is read at each call, so a change to the current bounds applies from the next
    // exchange on.
    const std::chrono::milliseconds bound = CurrentRequestBounds().resourcesExchange;
    try
    {
        ExchangeDeadline deadline(request, bound);
        bool received = ReceiveJsonText(request, url, headers, body);
        // A request in the Complete state is kept whatever Disarm returns; the timeout line is
        // logged only when Disarm returns true and the request is not Complete.
        if (deadline.Disarm() && request.GetState() != RequestState::Complete)
        {
            Log(kWebCategory, LogLevel::Error, "Failed to get resources, no whole answer from ", UrlForLog(url),
                " within the bound of ", bound.count(), " ms on the whole exchange.");
            return false;
        }
        if (!received)
            return false;
    }
    catch (const std::system_error& error)
    {
        // A system_error is logged as an exchange that cannot be bound and gives false.
        Log(kWebCategory, LogLevel::Error,
            "Failed to get resources, the exchange cannot be bound: ", ExceptionText(error));
        return false;
    }
    // Complete and Reserved both let the body be parsed; every other state fails with its own log
    // line.
    switch (request.GetState())
    {
    case RequestState::Complete:
    case RequestState::Reserved:
        break;
    case RequestState::Interrupted:
        Log(kWebCategory, LogLevel::Error, "Failed to get resources, connection interrupted.");
        return false;
    case RequestState::ConnectionFailed:
        Log(kWebCategory, LogLevel::Error, "Failed to get resources, connection failed.");
        return false;
    default:
        Log(kWebCategory, LogLevel::Error, "Failed to get resources. Unknown error.");
        return false;
    }
    try
    {
        // Parsing starts only here, on the whole body gathered above.
        std::istringstream json(body.str());
        ReadJsonStream(json, out, "");
        return true;
    }
    catch (const boost::property_tree::ptree_error& error)
    {
        Log(kWebCategory, LogLevel::Error, "Invalid json format Response: ", ExceptionText(error));
    }
    catch (const std::exception&)
    {
        Log(kWebCategory, LogLevel::Error, "Fatal error reading json response.");
    }
    // Either parse failure also logs the received body at debug level.
    Log(kWebCategory, LogLevel::Debug, "Received:\n", body.str());
    return false;
}
} // namespace Brivane::UpdateManager
