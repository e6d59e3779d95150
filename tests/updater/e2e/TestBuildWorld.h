#pragma once

#include "tests/helper/TestHelperBundle.h"
#include "tests/platform/tools/TestInstallTools.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/updater/e2e/TestBuildSettings.h"

#include <chrono>
#include <string>

namespace Brivane::Testing
{
/// What a run of the updater's test build (brivane_test_updater) works with: a download folder, a shared
/// folder and program data in a temporary folder, the test install tools, and an application bundle whose
/// helper is the test helper answering every command "ok" unless the test gives it another script
/// (authorization granted). While the object lives,
/// TestBuildSettings::kVariable names the settings file that points the test build at them, so every run
/// started meanwhile uses them. Construct it on the thread that starts the runs.
class TestBuildWorld
{
public:
    TestBuildWorld();

    const std::string& Downloads() const { return downloads; }
    const TempDir& Folder() const { return dir; }
    TestHelperBundle& Helper() { return helper; }
    const TestInstallTools& Tools() const { return tools; }

    /// Every helper command of the runs started from now on waits this long for its reply.
    void SetHelperReplyLimit(std::chrono::milliseconds limit);

    /// Every resources request of the runs started from now on ends once its whole exchange has taken this long.
    void SetResourcesExchangeLimit(std::chrono::milliseconds limit);

private:
    TempDir dir;
    std::string downloads;
    TestInstallTools tools;
    TestHelperBundle helper{"1.0"};
    TestBuildSettings settings;
    std::string settingsFile;
    ScopedEnvironment settingsVariable;
};
} // namespace Brivane::Testing
