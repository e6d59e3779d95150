#pragma once

#include "tests/updatemanager/manager/UpdateManagerFixture.h"

#include <functional>
#include <string>
#include <vector>

namespace Brivane::Testing
{
/// Records the manager's product-changed, download-progress and install-finished events in their order, each
/// changed event with the product's state at that moment ("changed A installer available", "progress A",
/// "interrupted A", "done A", "finished A ok"), and runs the test's reactions, which may call back into the
/// manager as the window does.
class Journal : public IEventListener<UpdateManager::ProductChangedEvent>,
                public IEventListener<UpdateManager::DownloadProgressEvent>,
                public IEventListener<UpdateManager::InstallFinishedEvent>
{
public:
    explicit Journal(UpdateManager::UpdateManager& manager);
    ~Journal() override;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    void OnEvent(const UpdateManager::ProductChangedEvent& event) override;
    void OnEvent(const UpdateManager::DownloadProgressEvent& event) override;
    void OnEvent(const UpdateManager::InstallFinishedEvent& event) override;

    /// The lines without a line that repeats the one before (progress comes on every pass of a download).
    std::vector<std::string> Condensed() const;

    /// The progress of the product's download events, completion left out.
    std::vector<double> ProgressOf(const std::string& sku) const;

    std::function<void(const UpdateManager::ProductKey&, int state)> onChanged;
    std::function<void(const UpdateManager::DownloadProgressEvent&)> onProgress;
    std::function<void(const UpdateManager::InstallFinishedEvent&)> onFinished;

    std::vector<std::string> lines;
    std::vector<UpdateManager::DownloadProgressEvent> progress;
    std::vector<UpdateManager::InstallFinishedEvent> finished;

private:
    UpdateManager::UpdateManager& manager;
};

/// The lines without the progress reports of running downloads, which come once a pass.
std::vector<std::string> WithoutProgress(const std::vector<std::string>& lines);

/// The MD5 of the bytes, lowercase hexadecimal.
std::string Md5Of(const std::string& bytes);

/// A resources answer entry for `sku`, version 2.0, whose download is `link` with the size and MD5 of `content`;
/// `extra` adds members (starting with a comma).
std::string Release(const std::string& sku, const std::string& link, const std::string& content,
                    const std::string& extra = "");

/// A manager against the test server whose installs need no helper (the shared folder is a test folder), driven
/// as the window drives it.
class StateMachineTest : public UpdateManagerTest
{
protected:
    StateMachineTest();
    ~StateMachineTest() override;

    /// Serves `content` under `name` and makes it the server's latest release of `sku`; returns its link.
    std::string Publish(const std::string& sku, const std::string& name, const std::string& content,
                        const std::string& extra = "");

    /// A new manager in `downloadMode`, loading the scanner definition `definition` when not empty.
    void Remake(int downloadMode, const std::string& definition = "");

    /// Runs the periodic pass and (with `collect`) the collection of finished installs, as the window's timer
    /// does, until `done` holds; false when it did not within a generous bound.
    bool RunUntil(const std::function<bool()>& done, bool collect = true);

    /// Waits, running no pass, until `done` holds (something another thread brings about); false when it did not
    /// within a generous bound.
    static bool WaitFor(const std::function<bool()>& done);

    /// Waits, running no pass, until the product's downloader has ended its item or list; its status then.
    int WaitForDownloaderEnd(const std::string& sku = "A");

    int State(const std::string& sku = "A");
    std::string InDownloads(const std::string& name) const;

    /// The Range header of every request for the served file `name`, in order ("" for none).
    std::vector<std::string> Ranges(const std::string& name) const;

    /// Puts `bytes` in the download folder as `name`, with a confirm file that vouches for them as the download of
    /// `checksum`.
    void PlaceConfirmedDownload(const std::string& name, const std::string& bytes, const std::string& checksum);

    /// The keys of the download queue, head first.
    std::vector<std::string> QueuedKeys() const;

    /// A ZIP archive holding "Tone Bench/info.json" with the version and a payload file.
    std::string Archive(const std::string& version = "2.0") const;
};
} // namespace Brivane::Testing
