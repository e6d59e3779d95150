#pragma once

#include "updatemanager/src/manager/ProductRegistry.h"
#include "updatemanager/src/records/ProductDescription.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <map>
#include <string>
#include <vector>

namespace Brivane::UpdateManager
{
class HttpRequest;

/// Asks the resources server about registered products and reads its answer into their registry entries.
///
/// One request per product type, in type order, over one request object (so consecutive requests may share a
/// connection); the extra parameters travel as header fields. A SKU, type or platform that would change the
/// request's path is refused with a log line before anything is sent. An entry of the answer changes its product
/// only when it is read whole: a rejected entry leaves the product as it was. A failure is logged and leaves the
/// products without what the answer would have said; nothing here throws for a server or network problem.
///
/// Blocks its caller for the whole exchange. Used on the manager's thread only; the registry must outlive it.
class ResourcesQuery
{
public:
    using Parameters = std::map<std::string, std::string>;
    /// Product type -> key texts of that type.
    using KeyGroups = std::map<std::string, std::vector<std::string>>;

    ResourcesQuery(ProductRegistry& registry, const std::string& serverUrl, const Parameters& extraParameters);

    /// The extra header fields of every request from now on.
    void SetExtraParameters(const Parameters& parameters) { extraParameters = parameters; }

    /// Asks about the described products that want resources, for `platform`; when the process runs translated,
    /// asks again for "macARM" about those that need it.
    void Ask(const std::vector<ProductDescription>& descriptions, const std::string& platform);

    /// One request per product type, naming the keys listed for it; a refused connection ends the query.
    void QueryResourcesServer(const KeyGroups& groups, const std::string& platform);

private:
    void ReadAnswer(const std::string& type, const std::vector<std::string>& keys,
                    const boost::property_tree::ptree& answer);
    void ReadEntry(const std::string& type, const boost::property_tree::ptree& element);

    ProductRegistry& registry;
    std::string serverUrl;
    Parameters extraParameters;
};

/// GETs `url` with `headers` and parses the whole body as JSON into `out`; false (with a log line) when the
/// request, the transfer or the parsing fails, or the answer is too large or too deeply nested to parse. The whole
/// exchange is bound (RequestBounds::resourcesExchange): a server that trickles its answer fails it, with a log
/// line naming the bound, and the request can serve again afterwards.
bool GetResourcesJson(HttpRequest& request, const std::string& url, boost::property_tree::ptree& out,
                      const std::map<std::string, std::string>& headers);
} // namespace Brivane::UpdateManager
