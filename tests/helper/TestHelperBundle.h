#pragma once

#include "platform/ChildProcess.h"
#include "tests/helper/HelperRecord.h"
#include "tests/helper/HelperScript.h"
#include "tests/support/LocalServiceFolder.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace Brivane::Testing
{
/// The privileged helper's world for one test: an application bundle, a privileged service folder and an
/// authorization setting, with the platform layer pointed at them while the object lives.
///
/// The bundle's "InstallHelper-Info.plist" gives `bundleVersion`; its helper executable is the test helper
/// (brivane_test_helper), which blessing starts and which then answers by `blessedScript`. Authorization is
/// granted until SetAuthorizationGranted says otherwise. A helper "installed before the test" is started
/// with StartInstalledHelper. The version probe of RunHelperCommand waits up to a second, not 30 ms, so
/// that an answering helper is seen answering on a loaded machine. The destructor stops every helper and
/// restores the defaults, the commands' reply limits included.
/// Construct it on the test's thread; the code under test may run on any thread meanwhile.
class TestHelperBundle
{
public:
    explicit TestHelperBundle(const std::string& bundleVersion);
    TestHelperBundle(const std::string& bundleVersion, const HelperScript& blessedScript);
    ~TestHelperBundle();
    TestHelperBundle(const TestHelperBundle&) = delete;
    TestHelperBundle& operator=(const TestHelperBundle&) = delete;

    void SetAuthorizationGranted(bool granted);

    /// The script of the helpers that blessing starts from now on.
    void SetBlessedScript(const HelperScript& script);

    /// Every helper command waits this long for its reply (SetHelperReplyLimitForTesting).
    void SetReplyLimit(std::chrono::milliseconds limit);

    /// Replaces the bundle's property list by `content`, or removes it.
    void WritePlist(const std::string& content);
    void RemovePlist();

    /// Starts a helper as if installed earlier, answering by `script`; returns once it serves the service.
    /// Throws std::runtime_error when it does not within 10 s. A second call replaces the first helper.
    void StartInstalledHelper(const HelperScript& script);

    /// Stops the helper started by StartInstalledHelper, which ends every request it has not answered.
    void StopInstalledHelper();

    /// What the helper started by StartInstalledHelper received, and what the helpers started by blessing
    /// received; in the order of receipt. A helper records a message before it answers; one that it does
    /// not answer may be recorded later, so these wait (at most 10 s) until there are `atLeast` messages.
    std::vector<ReceivedMessage> ReceivedByInstalled(std::size_t atLeast = 0) const;
    std::vector<ReceivedMessage> ReceivedByBlessed(std::size_t atLeast = 0) const;

    /// How many helpers blessing has started.
    std::size_t BlessedStarts() const;

    const TempDir& Bundle() const { return bundle; }
    const TempDir& ServiceFolder() const { return services.Folder(); }

    /// The property list that gives `version`.
    static std::string PlistFor(const std::string& version);

private:
    TempDir bundle;
    LocalServiceFolder services;
    TempDir installed;
    std::unique_ptr<Platform::ChildProcess> installedHelper;
};
} // namespace Brivane::Testing
