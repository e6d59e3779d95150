#pragma once

#include "updatemanager/src/manager/ProductInfo.h"

#include <boost/property_tree/ptree.hpp>

#include <iterator>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace stlutils
{
/// The elements of [begin, end) joined by `separator`.
template <typename Iterator>
std::string join(Iterator begin, Iterator end, const std::string& separator)
{
    using Category = typename std::iterator_traits<Iterator>::iterator_category;
    if constexpr (std::is_base_of_v<std::random_access_iterator_tag, Category>)
    {
        if (end < begin)
            throw std::invalid_argument("stlutils::join : end must be reachable from begin");
    }
    std::string joined;
    for (Iterator element = begin; element != end; ++element)
    {
        if (element != begin)
            joined += separator;
        joined += *element;
    }
    return joined;
}
} // namespace stlutils

namespace Brivane::UpdateManager
{
/// The path of a resources request: server + "/api/resources/" + type + "/" + SKUs joined by ";"
/// [+ "/" + platform] + "/" + selector. Nothing is encoded.
std::string MakeResourcesUrl(const std::string& serverUrl, const std::string& type,
                             const std::vector<std::string>& skus, const std::string& platform,
                             const std::string& selector);

/// Reads one product entry of a resources answer into the registry entry when it names the entry's key
/// ("product_sku" or "product_id"); writes its release notes when a resources folder is defined. False,
/// logged (category "description"), when the entry names another product or misses a required key or
/// holds a value that does not convert.
bool AddResourceServerInfo(ProductInfo& entry, const boost::property_tree::ptree& answerEntry);

/// The same on a registry entry's description and server information.
bool AddResourceServerInfo(ProductDescription& description, ServerProductInfo& server,
                           const boost::property_tree::ptree& answerEntry);

/// The running system's version ("10.15.7"): from the system when it tells, else from the system version
/// property list; empty when that has no dictionary. Throws std::out_of_range or std::invalid_argument
/// when the list has no usable "ProductVersion".
std::string GetSystemVersion();
} // namespace Brivane::UpdateManager
