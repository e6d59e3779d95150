/*
 * Supplies the shared pieces of the update-manager tests: an event recorder, builders for product
 * descriptions and resources-answer entries, and a fixture that runs a manager against a test
 * server. The constructor points the program-data path at a temporary folder before it builds the
 * manager. The destructor drops the manager before it puts the previous path back. Each test
 * therefore gets a manager whose files stay in that test's own folder.
 */
#include "tests/updatemanager/manager/UpdateManagerFixture.h"

#include "basictools/Resources.h"
#include "platform/SystemInfo.h"

namespace Brivane::Testing
{
void EventLog::SubscribeTo(UpdateManager::UpdateManager& manager)
{
    // Subscribe is called once per event type, and each cast picks one listener base, since
    // EventLog derives from both.
    manager.Subscribe(static_cast<IEventListener<UpdateManager::ProductChangedEvent>*>(this));
    manager.Subscribe(static_cast<IEventListener<UpdateManager::ProductListChangedEvent>*>(this));
}

void EventLog::OnEvent(const UpdateManager::ProductChangedEvent& event)
{
    // A product with key "abc" and type "soft" is recorded as "changed abc/soft".
    events.push_back("changed " + event.product.key + "/" + event.product.type);
}

void EventLog::OnEvent(const UpdateManager::ProductListChangedEvent&)
{
    events.push_back("list");
}

UpdateManager::ProductDescription Product(const std::string& sku, const std::string& type)
{
    return UpdateManager::ProductDescription(UpdateManager::ProductKey(sku, type), "", "0.0", "");
}

std::string Entry(const std::string& sku, const std::string& version, const std::string& permalink,
                  const std::string& extra)
{
    // extra is spliced in just before the closing brace, so a non-empty extra must begin with a
    // comma to keep the JSON object valid.
    return R"({"product_sku": ")" + sku + R"(", "name": "Tone Bench", "permalink": ")" + permalink +
           R"(", "version": ")" + version +
           R"(", "resources_site_link": "https://h/page", "checksum": "0123456789abcdef0123456789abcdef")" + extra +
           "}";
}

UpdateManagerTest::UpdateManagerTest()
{
    previousProgramData = Resources::GetInstance()->GetProgramDataPath();
    Resources::GetInstance()->SetProgramDataPathForTesting(programData);
    manager = MakeManager(server->BaseUrl());
}

UpdateManagerTest::~UpdateManagerTest()
{
    // The manager goes first, while the temporary program-data path it was built with is still in
    // place.
    manager.reset();
    Resources::GetInstance()->SetProgramDataPathForTesting(previousProgramData);
    // Clears any sysctl answer a test set, so it cannot carry over into the next test.
    Platform::SetSysctlAnswerForTesting("sysctl.proc_translated", std::nullopt);
}

std::unique_ptr<UpdateManager::UpdateManager>
UpdateManagerTest::MakeManager(const std::string& serverUrl, const std::string& platform,
                               const UpdateManager::UpdateManager::Parameters& extra)
{
    auto made = std::make_unique<UpdateManager::UpdateManager>("", serverUrl, platform, 0, extra);
    made->SetDownloadRoot(downloads);
    return made;
}

std::vector<std::string> UpdateManagerTest::Targets() const
{
    std::vector<std::string> targets;
    for (const RecordedRequest& request : server->Requests())
        targets.push_back(request.target);
    return targets;
}

UpdateManager::ProductInfo& UpdateManagerTest::Info(const std::string& sku, const std::string& type)
{
    return manager->GetProductInfo(UpdateManager::ProductKey(sku, type));
}
} // namespace Brivane::Testing
