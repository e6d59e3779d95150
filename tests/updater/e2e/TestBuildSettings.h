#pragma once

#include "platform/standins/InstallTools.h"
#include "platform/standins/LocalServiceDirectory.h"

#include <string>

namespace Brivane::Testing
{
/// The test paths and tools of the updater's test build (brivane_test_updater): the same program as the
/// shipped updater, which obeys none of this, with its platform stand-ins pointed at a test's folders, test
/// tools and the test helper. The test writes them to a file and names it in the environment variable
/// kVariable; the test build applies them before anything else runs. Empty texts keep the system's own.
struct TestBuildSettings
{
    static constexpr char kVariable[] = "BRIVANE_TEST_UPDATER_SETTINGS";

    std::string downloadRoot;
    std::string sharedFolder;
    std::string programData;
    Platform::InstallToolSettings installTools;
    /// The application bundle's resources: the helper's property list and the helper that blessing starts.
    std::string bundleResources;
    Platform::LocalServiceSettings services;
    bool authorizationGranted = false;
    int helperProbeTimeoutMs = 0;     // 0 keeps the system's
    int helperReplyLimitMs = 0;       // every helper command's bound on its reply; 0 keeps the commands' own
    int resourcesExchangeLimitMs = 0; // the bound on a whole resources request; 0 keeps the program's

    /// Throws std::runtime_error when the file cannot be written or read, or a value is not of its kind.
    void Write(const std::string& path) const;
    static TestBuildSettings Read(const std::string& path);

    /// Points the platform layer, the install pipeline and the updater window at the settings.
    void Apply() const;
};
} // namespace Brivane::Testing
