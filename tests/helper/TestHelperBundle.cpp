/*
 * Builds a test's privileged-helper setup. The constructor writes the plist and blessed script
 * into a temporary bundle and links the test helper program under the job label as the bundle's
 * helper. It then points the platform's bundle folder, authorization and probe timeout at test
 * values; the destructor stops helpers, then resets these. An installed helper runs as a child
 * with its own script and record in a separate folder. Blessed helpers use fixed names in the
 * bundle and share one record, which Received* and BlessedStarts read.
 */
#include "tests/helper/TestHelperBundle.h"

#include "basictools/HeaderConstants.h"
#include "platform/standins/HelperBlessing.h"
#include "platform/standins/MainBundle.h"
#include "tests/support/PollUntil.h"
#include "updatemanager/src/installation/HelperCommands.h"

#include <filesystem>
#include <stdexcept>

namespace Brivane::Testing
{
namespace
{
// The blessed names match the defaults that brivane_test_helper looks for beside the path it was
// started by, which is the bundle folder.
const std::string kPlistName = "InstallHelper-Info.plist";
const std::string kBlessedScript = "InstallHelper-TestScript";
const std::string kBlessedRecord = "InstallHelper-Received";
const std::string kInstalledScript = "script";
const std::string kInstalledRecord = "received";
constexpr std::chrono::milliseconds kStartLimit(10000);
constexpr int kProbeTimeoutMs = 1000;
constexpr std::chrono::milliseconds kRecordWaitLimit(10000);

// PollUntil's result is ignored, so when the limit passes this returns the last read rather than
// throwing. With atLeast 0 the first read satisfies it.
std::vector<ReceivedMessage> ReceivedIn(const std::string& recordFile, std::size_t atLeast)
{
    std::vector<ReceivedMessage> messages;
    PollUntil(
        [&]
        {
            messages = ReadHelperRecord(recordFile).messages;
            return messages.size() >= atLeast;
        },
        kRecordWaitLimit);
    return messages;
}
} // namespace

TestHelperBundle::TestHelperBundle(const std::string& bundleVersion)
    : TestHelperBundle(bundleVersion, HelperScript::Answering(bundleVersion))
{
}

TestHelperBundle::TestHelperBundle(const std::string& bundleVersion, const HelperScript& blessedScript)
{
    // The script is written before the helper link exists; a helper decodes its script once at
    // start.
    WritePlist(PlistFor(bundleVersion));
    SetBlessedScript(blessedScript);
    // create_symlink throws if the name already exists.
    std::filesystem::create_symlink(BRIVANE_TEST_HELPER_PROGRAM, bundle.File(HelperJobLabel));
    Platform::SetMainBundleResourcesFolderForTesting(bundle.Path().string());
    Platform::SetAuthorizationGrantedForTesting(true);
    UpdateManager::SetHelperProbeTimeoutForTesting(kProbeTimeoutMs);
}

TestHelperBundle::~TestHelperBundle()
{
    // Helpers are stopped before the overrides are reset. The reply limit is reset even when
    // SetReplyLimit was never called.
    Platform::StopBlessedHelper();
    installedHelper.reset();
    UpdateManager::SetHelperProbeTimeoutForTesting(std::nullopt);
    UpdateManager::SetHelperReplyLimitForTesting(std::nullopt);
    Platform::SetAuthorizationGrantedForTesting(std::nullopt);
    Platform::SetMainBundleResourcesFolderForTesting("");
}

void TestHelperBundle::SetAuthorizationGranted(bool granted)
{
    Platform::SetAuthorizationGrantedForTesting(granted);
}

void TestHelperBundle::SetBlessedScript(const HelperScript& script)
{
    // Only helpers started afterwards see the new script, since each reads it when it starts.
    bundle.Write(kBlessedScript, script.Encode());
}

void TestHelperBundle::SetReplyLimit(std::chrono::milliseconds limit)
{
    UpdateManager::SetHelperReplyLimitForTesting(limit);
}

void TestHelperBundle::WritePlist(const std::string& content)
{
    bundle.Write(kPlistName, content);
}

void TestHelperBundle::RemovePlist()
{
    std::filesystem::remove(bundle.File(kPlistName));
}

void TestHelperBundle::StartInstalledHelper(const HelperScript& script)
{
    // The previous child is destroyed first, so the old and new helpers never serve the label at
    // once.
    installedHelper.reset();
    installed.Write(kInstalledScript, script.Encode());
    // --service-directory registers the helper in this test's service folder; --script and
    // --record replace the bundle-folder defaults.
    installedHelper = std::make_unique<Platform::ChildProcess>(
        Platform::ProgramCall{BRIVANE_TEST_HELPER_PROGRAM,
                              {"--service-directory", ServiceFolder().Path().string(), "--script",
                               installed.File(kInstalledScript), "--record", installed.File(kInstalledRecord)}});
    if (!Platform::WaitUntilServedBy(HelperJobLabel, true, *installedHelper, kStartLimit))
        throw std::runtime_error("the installed test helper does not answer");
}

void TestHelperBundle::StopInstalledHelper()
{
    installedHelper.reset();
}

std::vector<ReceivedMessage> TestHelperBundle::ReceivedByInstalled(std::size_t atLeast) const
{
    return ReceivedIn(installed.File(kInstalledRecord), atLeast);
}

std::vector<ReceivedMessage> TestHelperBundle::ReceivedByBlessed(std::size_t atLeast) const
{
    return ReceivedIn(bundle.File(kBlessedRecord), atLeast);
}

std::size_t TestHelperBundle::BlessedStarts() const
{
    // Counts "started" lines in the shared blessed record without waiting for any.
    return ReadHelperRecord(bundle.File(kBlessedRecord)).starts.size();
}

std::string TestHelperBundle::PlistFor(const std::string& version)
{
    // The version is inserted into the XML as given.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "    <key>CFBundleIdentifier</key>\n    <string>com.Brivane.InstallHelper</string>\n"
           "    <key>CFBundleVersion</key>\n    <string>" +
           version + "</string>\n</dict>\n</plist>\n";
}
} // namespace Brivane::Testing
