#pragma once

#include "updatemanager/src/manager/InstallHandOver.h"
#include "updatemanager/src/manager/LaunchedDownloads.h"
#include "updatemanager/src/manager/ProductRegistry.h"
#include "updatemanager/src/manager/ProductStates.h"
#include "updatemanager/src/records/Events.h"

#include <functional>

namespace Brivane::UpdateManager
{
/// The update manager's periodic pass: advances every product, in key order, from what its downloader and its install
/// record report, writes the confirm files of completed downloads, hands prepared installs to the install thread, and
/// reports each change through the manager's events. A product whose state a step changed is logged and reported
/// once, after its step (a change a listener makes meanwhile counts too).
///
/// Listeners may call back into the manager from inside the pass, which goes on with the products there were when it
/// began. Used on the manager's thread only; what it is given must outlive it.
class PeriodicPass
{
public:
    /// What the pass asks of the manager that runs it.
    struct Hooks
    {
        std::function<void(const ProductKey&)> changed;             // raises the product-changed event
        std::function<void(const DownloadProgressEvent&)> progress; // raises the download-progress event
        std::function<void(const ProductKey&)> refresh;             // refreshes the product
        std::function<void(const ProductKey&)> downloadEnded;       // the download queue moves on
    };

    PeriodicPass(ProductRegistry& registry, const ProductStates& states, LaunchedDownloads& launchedDownloads,
                 InstallHandOver& installHandOver, Hooks hooks);

    /// One pass over every product.
    void Run();

    /// Takes the end of the product's download, as its own step of the pass would, when its downloader has ended
    /// while the product still reads "download in progress".
    void TakeEndedDownload(const ProductKey& key);

private:
    // Each step returns whether the state change test applies.
    bool AdvanceProduct(const ProductKey& key, ProductInfo& entry);
    bool AdvanceDownload(const ProductKey& key, ProductInfo& entry);
    void CompleteDownload(const ProductKey& key, ProductInfo& entry);
    void ReportStateChange(const ProductKey& key, int startState, int state);
    // Hands the record over in `handedState` (10 or 14); when that fails the state goes back to what the files say.
    void HandToInstallThread(ProductInfo& entry, int handedState);

    ProductRegistry& registry;
    const ProductStates& states;
    LaunchedDownloads& launchedDownloads;
    InstallHandOver& installHandOver;
    Hooks hooks;
};
} // namespace Brivane::UpdateManager
