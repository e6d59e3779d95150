#pragma once

#include "updatemanager/src/records/ProductKey.h"

namespace Brivane::UpdateManager
{
/// A product's state or information changed.
struct ProductChangedEvent
{
    ProductKey product;
};

/// A download moved on; `progress` is the fraction done (100.0 once the download completed).
struct DownloadProgressEvent
{
    ProductKey product;
    double progress = 0.0;
    bool completed = false;
    bool interrupted = false;
};

/// An install or uninstall came back from the install thread and the product was rescanned.
struct InstallFinishedEvent
{
    ProductKey product;
    bool success = false;     // the step succeeded and the rescan agrees
    bool isUninstall = false; // the step was an uninstall, whether it succeeded or not
};

/// The local state of the registry was computed anew.
struct ProductListChangedEvent
{
};
} // namespace Brivane::UpdateManager
