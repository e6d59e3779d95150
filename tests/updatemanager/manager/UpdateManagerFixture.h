#pragma once

#include "tests/server/ServerSetup.h"
#include "tests/server/TestServer.h"
#include "tests/server/TrustedCertificates.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempDir.h"
#include "updatemanager/src/manager/UpdateManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Brivane::Testing
{
/// Records the manager's events in the order they come, as "changed <key>/<type>", "list", ...
class EventLog : public IEventListener<UpdateManager::ProductChangedEvent>,
                 public IEventListener<UpdateManager::ProductListChangedEvent>
{
public:
    void SubscribeTo(UpdateManager::UpdateManager& manager);
    void OnEvent(const UpdateManager::ProductChangedEvent& event) override;
    void OnEvent(const UpdateManager::ProductListChangedEvent& event) override;

    std::vector<std::string> events;
};

/// A description as the updater gives it: no name, installed version "0.0".
UpdateManager::ProductDescription Product(const std::string& sku, const std::string& type = "soft");

/// A resources answer entry for `sku` with the given version and download link; `extra` adds members
/// (starting with a comma).
std::string Entry(const std::string& sku, const std::string& version, const std::string& permalink,
                  const std::string& extra = "");

/// A manager against a started test server (HTTP or HTTPS), with its downloads and the program-data path in
/// a temporary folder, and the update_manager, timing, web and download logs recorded.
class UpdateManagerTest : public testing::TestWithParam<Scheme>
{
protected:
    UpdateManagerTest();
    ~UpdateManagerTest() override;

    std::unique_ptr<UpdateManager::UpdateManager>
    MakeManager(const std::string& serverUrl, const std::string& platform = "mac",
                const UpdateManager::UpdateManager::Parameters& extra = {});
    std::vector<std::string> Targets() const;
    UpdateManager::ProductInfo& Info(const std::string& sku, const std::string& type = "soft");

    // The authority must be trusted before the first TLS set-up of the process.
    const TestCertificates& certificates = TrustedCertificates();
    LogRecorder log{"update_manager debug\ntiming debug\nweb debug\ndownload debug\n"};
    std::unique_ptr<TestServer> server = StartServer(GetParam(), certificates);
    TempDir dir;
    std::string downloads = dir.File("downloads");
    std::string programData = dir.File("ProgramData");
    std::string previousProgramData;
    std::unique_ptr<UpdateManager::UpdateManager> manager;
};
} // namespace Brivane::Testing
