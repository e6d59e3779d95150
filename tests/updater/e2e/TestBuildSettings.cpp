/*
 * Saves, loads and applies the test build's settings. Write puts every field into one JSON object
 * under flat keys. Read takes the same keys back, requires every one of them, and turns any
 * missing or unconvertible value into a std::runtime_error that names the file. Apply pushes the
 * values into the test hooks of the updater window, the update manager, resources and the platform
 * layer, leaving out the optional ones when they are empty or zero.
 */
#include "tests/updater/e2e/TestBuildSettings.h"

#include "basictools/JsonFile.h"
#include "basictools/Resources.h"
#include "platform/standins/HelperBlessing.h"
#include "platform/standins/MainBundle.h"
#include "updatemanager/src/installation/HelperCommands.h"
#include "updatemanager/src/installation/QueueInstaller.h"
#include "updatemanager/src/network/RequestBounds.h"
#include "updater/UpdaterWindow.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fstream>
#include <stdexcept>

namespace Brivane::Testing
{
void TestBuildSettings::Write(const std::string& path) const
{
    boost::property_tree::ptree tree;
    tree.put("downloadRoot", downloadRoot);
    tree.put("sharedFolder", sharedFolder);
    tree.put("programData", programData);
    tree.put("diskImageTool", installTools.diskImageTool);
    tree.put("unmountTool", installTools.unmountTool);
    tree.put("openTool", installTools.openTool);
    tree.put("mountPointBase", installTools.mountPointBase);
    tree.put("bundleResources", bundleResources);
    tree.put("privilegedServices", services.privilegedDirectory);
    tree.put("userServices", services.userDirectory);
    tree.put("privilegedOwner", services.privilegedOwner);
    tree.put("authorizationGranted", authorizationGranted);
    tree.put("helperProbeTimeoutMs", helperProbeTimeoutMs);
    tree.put("helperReplyLimitMs", helperReplyLimitMs);
    tree.put("resourcesExchangeLimitMs", resourcesExchangeLimitMs);
    std::ofstream out(path);
    // The stream is checked after writing, so a file that could not be opened or written fails
    // loudly instead of leaving a test build without settings.
    boost::property_tree::write_json(out, tree);
    if (!out)
        throw std::runtime_error("cannot write the test build's settings to " + path);
}

TestBuildSettings TestBuildSettings::Read(const std::string& path)
{
    boost::property_tree::ptree tree;
    try
    {
        ReadJsonFile(path, tree);
        TestBuildSettings settings;
        settings.downloadRoot = tree.get<std::string>("downloadRoot");
        settings.sharedFolder = tree.get<std::string>("sharedFolder");
        settings.programData = tree.get<std::string>("programData");
        // Brace order has to follow InstallToolSettings' members, which are written under these
        // same keys in Write.
        settings.installTools = {tree.get<std::string>("diskImageTool"), tree.get<std::string>("unmountTool"),
                                 tree.get<std::string>("openTool"), tree.get<std::string>("mountPointBase")};
        settings.bundleResources = tree.get<std::string>("bundleResources");
        settings.services = {tree.get<std::string>("privilegedServices"), tree.get<std::string>("userServices"),
                             tree.get<uid_t>("privilegedOwner")};
        settings.authorizationGranted = tree.get<bool>("authorizationGranted");
        settings.helperProbeTimeoutMs = tree.get<int>("helperProbeTimeoutMs");
        settings.helperReplyLimitMs = tree.get<int>("helperReplyLimitMs");
        settings.resourcesExchangeLimitMs = tree.get<int>("resourcesExchangeLimitMs");
        return settings;
    }
    catch (const boost::property_tree::ptree_error& error)
    {
        // Errors from the ptree are rethrown with the file's path in front.
        throw std::runtime_error("the test build's settings " + path + ": " + error.what());
    }
}

void TestBuildSettings::Apply() const
{
    // The download root, shared folder, install tools, bundle resources and authorization are
    // always applied, even when empty or false.
    Updater::UpdaterWindow::SetDownloadRootForTesting(downloadRoot);
    UpdateManager::SetSharedFolderForTesting(sharedFolder);
    if (!programData.empty())
        Resources::GetInstance()->SetProgramDataPathForTesting(programData);
    Platform::SetInstallToolSettingsForTesting(installTools);
    Platform::SetMainBundleResourcesFolderForTesting(bundleResources);
    // The service settings are applied only when a privileged directory is named.
    if (!services.privilegedDirectory.empty())
        Platform::SetLocalServiceSettingsForTesting(services);
    Platform::SetAuthorizationGrantedForTesting(authorizationGranted);
    // Zero or negative limits keep the program's own values.
    if (helperProbeTimeoutMs > 0)
        UpdateManager::SetHelperProbeTimeoutForTesting(helperProbeTimeoutMs);
    if (helperReplyLimitMs > 0)
        UpdateManager::SetHelperReplyLimitForTesting(std::chrono::milliseconds(helperReplyLimitMs));
    if (resourcesExchangeLimitMs > 0)
    {
        // Only the resources exchange bound is set; the other members keep what RequestBounds
        // gives them by default.
        UpdateManager::RequestBounds bounds;
        bounds.resourcesExchange = std::chrono::milliseconds(resourcesExchangeLimitMs);
        UpdateManager::SetRequestBoundsForTesting(bounds);
    }
}
} // namespace Brivane::Testing
