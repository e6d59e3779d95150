#pragma once

#include "updatemanager/src/records/ProductKey.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Brivane::UpdateManager
{
/// One component of a product as the resources server describes it.
struct ProductComponent
{
    std::string name;
    std::string permalink;
    std::string checksum;
    std::string hash;
    std::string version;
    std::string kind;
    std::uint64_t size = 0;
};

/// What the resources server says about a product; empty until an answer names the product.
struct ServerProductInfo
{
    std::string version;
    std::string permalink;
    std::string productPageLink;
    std::string releaseNotesUrl;
    std::string platformMinVersion;
    std::string platformMaxVersion;
    std::string platformDisplayVersion;
    bool is64BitOnly = false;
    std::string resourcesLink;
    std::string faqLink;
    std::uint64_t size = 0;
    std::string checksum;
    std::string buyLink;
    std::string productSku;
    int majorVersion = 0;
    boost::property_tree::ptree params;
    std::vector<ProductComponent> components;
};
} // namespace Brivane::UpdateManager
