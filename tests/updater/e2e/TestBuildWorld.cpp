/*
 * Fills the test build's settings with this world's temporary folders, test tools and test helper,
 * then writes them to the settings file; each limit setter changes one field and rewrites the
 * whole file.
 */
#include "tests/updater/e2e/TestBuildWorld.h"

#include <unistd.h>

namespace Brivane::Testing
{
namespace
{
// The helper's version probe waits this long, so that a helper answering on a loaded machine is seen.
constexpr int kHelperProbeTimeoutMs = 1000;
} // namespace

// Members initialise in declaration order, and the header declares dir first and settingsVariable
// last, so downloads and settingsFile can be built from dir and the variable can name
// settingsFile.
TestBuildWorld::TestBuildWorld()
    : downloads(dir.File("downloads")), settingsFile(dir.File("settings.json")),
      settingsVariable(TestBuildSettings::kVariable, settingsFile)
{
    settings.downloadRoot = downloads;
    settings.sharedFolder = dir.File("Brivane Depot");
    settings.programData = dir.File("ProgramData");
    settings.installTools = {tools.ToolPath("hdiutil"), tools.ToolPath("umount"), tools.ToolPath("open"),
                             tools.MountPointBase()};
    settings.bundleResources = helper.Bundle().Path().string();
    settings.services = {helper.ServiceFolder().Path().string(), helper.ServiceFolder().File("user"), geteuid()};
    settings.authorizationGranted = true;
    settings.helperProbeTimeoutMs = kHelperProbeTimeoutMs;
    settings.Write(settingsFile);
}

void TestBuildWorld::SetHelperReplyLimit(std::chrono::milliseconds limit)
{
    // The limit is stored as whole milliseconds, so seconds(2) is written as 2000.
    settings.helperReplyLimitMs = static_cast<int>(limit.count());
    settings.Write(settingsFile);
}

void TestBuildWorld::SetResourcesExchangeLimit(std::chrono::milliseconds limit)
{
    settings.resourcesExchangeLimitMs = static_cast<int>(limit.count());
    settings.Write(settingsFile);
}
} // namespace Brivane::Testing
