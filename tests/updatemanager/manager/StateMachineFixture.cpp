/*
 * Records a manager's events as text lines and drives the manager by polling, as the state-machine
 * tests need. Journal subscribes to three event kinds for as long as it lives. It turns each event
 * into a line, keeps progress and finished events whole, and passes each to an optional test
 * callback. StateMachineTest points the shared folder at its temporary directory, rebuilds the
 * manager on demand, and polls it until a condition holds: RunUntil runs the update pass, and
 * optionally the collection of finished installs, between checks, while WaitFor only waits. The
 * free functions and other members build release JSON, confirm files and archives, and read back
 * the requests the test server recorded.
 */
#include "tests/updatemanager/manager/StateMachineFixture.h"

#include "tests/server/ServerSetup.h"
#include "tests/updatemanager/installation/ZipBuilder.h"
#include "updatemanager/src/installation/QueueInstaller.h"
#include "updatemanager/src/records/ProductState.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

namespace Brivane::Testing
{
using namespace UpdateManager;

// Each cast picks the listener base for one event kind, so the object is registered once per kind.
// The destructor unsubscribes through the stored reference, so the manager must still exist when a
// Journal is destroyed.
Journal::Journal(UpdateManager::UpdateManager& manager) : manager(manager)
{
    manager.Subscribe(static_cast<IEventListener<ProductChangedEvent>*>(this));
    manager.Subscribe(static_cast<IEventListener<DownloadProgressEvent>*>(this));
    manager.Subscribe(static_cast<IEventListener<InstallFinishedEvent>*>(this));
}

Journal::~Journal()
{
    manager.Unsubscribe(static_cast<IEventListener<ProductChangedEvent>*>(this));
    manager.Unsubscribe(static_cast<IEventListener<DownloadProgressEvent>*>(this));
    manager.Unsubscribe(static_cast<IEventListener<InstallFinishedEvent>*>(this));
}

// The state is read from the manager when the event arrives, not taken from the event. The
// callback runs after the line is added, so any events it triggers add their lines after this one.
void Journal::OnEvent(const ProductChangedEvent& event)
{
    int state = manager.GetProductInfo(event.product).installer.GetState();
    lines.push_back("changed " + event.product.key + " " + ProductStateText(state));
    if (onChanged)
        onChanged(event.product, state);
}

void Journal::OnEvent(const DownloadProgressEvent& event)
{
    progress.push_back(event);
    // A completed event counts as "done" even if it is also marked interrupted. An event that is
    // neither completed nor interrupted is recorded as "progress".
    const char* kind = event.completed ? "done " : event.interrupted ? "interrupted " : "progress ";
    lines.push_back(kind + event.product.key);
    if (onProgress)
        onProgress(event);
}

void Journal::OnEvent(const InstallFinishedEvent& event)
{
    finished.push_back(event);
    lines.push_back("finished " + event.product.key + (event.success ? " ok" : " failed"));
    if (onFinished)
        onFinished(event);
}

// Only adjacent repeats are dropped. For example, "progress A", "progress A", "done A" becomes
// "progress A", "done A", while a repeat with another line between the two copies is kept.
std::vector<std::string> Journal::Condensed() const
{
    std::vector<std::string> condensed;
    for (const std::string& line : lines)
    {
        if (condensed.empty() || condensed.back() != line)
            condensed.push_back(line);
    }
    return condensed;
}

// Completed events are left out because they report 100.0 rather than a fraction in [0, 1], which
// would fail the range check the tests apply to these values.
std::vector<double> Journal::ProgressOf(const std::string& sku) const
{
    std::vector<double> values;
    for (const DownloadProgressEvent& event : progress)
    {
        if (event.product.key == sku && !event.completed)
            values.push_back(event.progress);
    }
    return values;
}

std::vector<std::string> WithoutProgress(const std::vector<std::string>& lines)
{
    std::vector<std::string> kept;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(kept),
                 [](const std::string& line) { return line.rfind("progress ", 0) != 0; });
    return kept;
}

std::string Md5Of(const std::string& bytes)
{
    Poco::MD5Engine md5;
    md5.update(bytes);
    // The same digest goes into the published release and into the expected confirm files, so the
    // checksums the manager checks match what the tests compare.
    return Poco::DigestEngine::digestToHex(md5.digest());
}

std::string Release(const std::string& sku, const std::string& link, const std::string& content,
                    const std::string& extra)
{
    // The name and version are fixed, and the size is the byte count of `content`. `extra` is
    // inserted just before the closing brace, so it must be empty or start with a comma.
    return R"({"product_sku": ")" + sku + R"(", "name": "Tone Bench", "version": "2.0", "permalink": ")" + link +
           R"(", "resources_site_link": "https://h/page", "size": )" + std::to_string(content.size()) +
           R"(, "checksum": ")" + Md5Of(content) + "\"" + extra + "}";
}

StateMachineTest::StateMachineTest()
{
    // Set in the constructor body, so it applies to every manager this fixture builds afterwards;
    // the destructor sets it back with an empty string.
    SetSharedFolderForTesting(dir.Path().string());
}

StateMachineTest::~StateMachineTest()
{
    // The install thread ends with the manager, before the shared folder goes back to the system's.
    manager.reset();
    SetSharedFolderForTesting("");
}

std::string StateMachineTest::Publish(const std::string& sku, const std::string& name, const std::string& content,
                                      const std::string& extra)
{
    server->AddFile(name, content);
    std::string link = server->FileUrl(name);
    server->AddResourceEntry("soft", sku, Release(sku, link, content, extra));
    return link;
}

void StateMachineTest::Remake(int downloadMode, const std::string& definition)
{
    // The old manager is destroyed before the new one is built. Any Journal subscribed to the old
    // manager must already be gone, because its destructor unsubscribes through its reference.
    manager.reset();
    manager = std::make_unique<UpdateManager::UpdateManager>(definition, server->BaseUrl(), "mac", downloadMode,
                                                             UpdateManager::UpdateManager::Parameters{});
    manager->SetDownloadRoot(downloads);
}

bool StateMachineTest::RunUntil(const std::function<bool()>& done, bool collect)
{
    return WaitFor(
        [&]
        {
            // The condition is checked before each pass, so if it already holds no pass runs. With
            // `collect` false, finished installs stay with the install thread, so a test can
            // inspect the record before it is handed back.
            if (done())
                return true;
            manager->UpdateProductStates();
            if (collect)
                manager->ProcessCompletedInstalls();
            return false;
        });
}

bool StateMachineTest::WaitFor(const std::function<bool()>& done)
{
    // The condition is checked before the deadline, so it is always tested at least once. A
    // timeout only returns false; callers wrap the call in ASSERT_TRUE.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int StateMachineTest::WaitForDownloaderEnd(const std::string& sku)
{
    // The downloader reference is taken once, before waiting, and read on every poll.
    const BackgroundDownloader& downloader = *Info(sku).downloader;
    WaitFor(
        [&]
        {
            int status = downloader.GetStatus();
            return status != DownloadStatus::Idle && status != DownloadStatus::Downloading;
        });
    // The result of WaitFor is ignored, so on a timeout this returns Idle or Downloading.
    return downloader.GetStatus();
}

int StateMachineTest::State(const std::string& sku)
{
    return Info(sku).installer.GetState();
}

std::string StateMachineTest::InDownloads(const std::string& name) const
{
    return (std::filesystem::path(downloads) / name).string();
}

std::vector<std::string> StateMachineTest::Ranges(const std::string& name) const
{
    std::vector<std::string> ranges;
    for (const RecordedRequest& request : server->Requests())
    {
        // Only requests whose target is exactly "/files/" plus the name count. Files in subfolders
        // must be asked for by their full relative name, such as "fx/data.zip".
        if (request.target == "/files/" + name)
            ranges.push_back(request.Header("Range"));
    }
    return ranges;
}

void StateMachineTest::PlaceConfirmedDownload(const std::string& name, const std::string& bytes,
                                              const std::string& checksum)
{
    std::filesystem::create_directory(downloads);
    // The folder gets owner-only permissions whether or not it existed before.
    std::filesystem::permissions(downloads, std::filesystem::perms::owner_all);
    dir.Write("downloads/" + name, bytes);
    // The size is written as a string, and the extension is always ".dmg", whatever the file's
    // name.
    dir.Write("downloads/" + name + ".confirm", R"({"size": ")" + std::to_string(bytes.size()) + R"(", "checksum": ")" +
                                                    checksum + R"(", "extension": ".dmg"})");
}

std::vector<std::string> StateMachineTest::QueuedKeys() const
{
    std::vector<std::string> keys;
    for (const DownloadQueueEntry& entry : manager->GetDownloadQueue())
        keys.push_back(entry.key.key);
    return keys;
}

std::string StateMachineTest::Archive(const std::string& version) const
{
    // The file name depends on the version, so two calls with the same version write to the same
    // file. The returned bytes are read back from disk, and tests both publish them and compare
    // them with what was downloaded.
    std::string path = dir.File("archive-" + version + ".zip");
    ZipBuilder()
        .File("Tone Bench/info.json", R"({"version": ")" + version + R"("})")
        .File("Tone Bench/Payload.bin", PatternBytes(150000))
        .Write(path);
    return ReadWholeFile(path);
}
} // namespace Brivane::Testing
