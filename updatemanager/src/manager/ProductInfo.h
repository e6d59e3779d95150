#pragma once

#include "updatemanager/src/installation/Installer.h"
#include "updatemanager/src/network/BackgroundDownloader.h"
#include "updatemanager/src/records/ProductDescription.h"
#include "updatemanager/src/records/ServerProductInfo.h"

#include <memory>

namespace Brivane::UpdateManager
{
/// One registry entry: what is known locally, what the server says, the install record and the downloader.
/// Copies share the downloader; a default-constructed entry has a downloader of its own.
struct ProductInfo
{
    ProductInfo();

    ProductDescription description;
    ServerProductInfo server;
    Installer installer;
    std::shared_ptr<BackgroundDownloader> downloader;
};
} // namespace Brivane::UpdateManager
