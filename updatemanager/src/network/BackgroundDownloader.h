#pragma once

#include "updatemanager/src/network/HttpRequest.h"
#include "updatemanager/src/network/WrittenFileDigest.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace Brivane::UpdateManager
{
/// How the downloader's current item or list stands.
namespace DownloadStatus
{
enum : int
{
    Idle = 0,
    Downloading = 1,
    Interrupted = 2,
    Paused = 3,
    Complete = 4,
    Failed = 5,
};
}

/// Downloads one file, or a list of files one after the other, on a worker thread of its own: resumes a
/// partial file with a Range request 32768 bytes before its end, writes in 8192-byte chunks, pauses between
/// chunks when asked, then checks the size and the MD5 and removes a file that fails. The MD5 is that of the
/// file on disk; it is computed on a thread of its own while the file is written, so that it is ready soon
/// after the last byte.
///
/// Threads: the owner (the message thread) calls StartDownload, StartDownloads, Stop and SkipItem and
/// polls the status, progress and current index; the worker publishes an item's checksum and extension
/// before the status or index that announces the item's end, so the owner may read them after seeing
/// Complete (or the index past the item). Items and the skip list change only while no worker runs.
/// Destruction stops the worker and waits for it.
class BackgroundDownloader
{
public:
    /// One download item.
    struct Data
    {
        Data(std::string url, std::string destination, std::string checksum, std::uint64_t expectedSize,
             std::uint64_t downloadedSize, std::string id);

        std::string url;
        std::string destination;
        std::string checksum; // expected MD5, 32 lowercase hexadecimal characters
        std::uint64_t expectedSize;
        std::uint64_t downloadedSize; // what the caller believes is on disk
        std::string id;               // identity for the skip list
    };

    BackgroundDownloader();
    ~BackgroundDownloader();
    BackgroundDownloader(const BackgroundDownloader&) = delete;
    BackgroundDownloader& operator=(const BackgroundDownloader&) = delete;

    /// Downloads one item (`single`), or starts the worker over the list set up by StartDownloads.
    /// Returns once the previous worker has ended (stopped as Stop(true) stops it) and the new one is started.
    void StartDownload(const Data& item, bool single);

    /// Downloads the items one after the other, leaving out those whose id is in the skip list; a running
    /// worker is stopped first. An empty list leaves a running download alone; with nothing running, the
    /// status becomes Failed.
    void StartDownloads(const std::vector<Data>& list);

    /// Asks the worker to pause after its chunk; with `wait`, waits until it has, shutting its connection
    /// when it does not answer promptly (it may be connecting, in a TLS handshake or waiting on a stalled
    /// body), so that it returns within about a second whatever the server does. Empties the skip list.
    void Stop(bool wait);

    /// Leaves the item with this id out of the next StartDownloads.
    void SkipItem(const std::string& id);

    int GetStatus() const { return status; }
    double GetProgress() const { return progress; }
    int GetCurrentIndex() const { return currentIndex; }
    /// Bytes that the worker since the last start added to its files beyond what they held before (the part of a
    /// resumed file fetched again is no gain): above 0 once a resumption brought something new.
    std::int64_t GetBytesGained() const { return bytesGained; }
    const std::vector<Data>& GetItems() const { return items; }
    std::int64_t GetTotalExpected() const { return totalExpected; }
    const std::string& GetChecksum() const { return checksum; }
    const std::vector<std::string>& GetChecksums() const { return checksums; }
    const std::string& GetFileExtension() const { return fileExtension; }
    const std::vector<std::string>& GetFileExtensions() const { return fileExtensions; }
    bool HasTask() const { return task.valid(); }

private:
    // Stop(true) without touching the skip list.
    void StopWorker();
    bool IsWorkerRunning() const;
    void RunList();

    // How the current item ended, decided where that is known: its status (Downloading: the whole body came and
    // awaits verification; Complete: verified) and whether its file is to go.
    struct ItemEnd
    {
        int status;
        bool removeFile = false;
    };
    void DownloadItem(const Data& item);
    ItemEnd Fetch(const Data& item);
    ItemEnd FailedRequest();
    ItemEnd Transfer(const Data& item, std::ostream& out);
    ItemEnd EndOfBody();
    ItemEnd Verify(const Data& item);
    ItemEnd FailOrInterrupt() const;
    ItemEnd Pause();
    // The one writer of the status. A list whose item passed (Complete) moves on: to the next item, whose download
    // is then under way, or past the last one, and the list is complete. The worker announces an item's end once its
    // file is closed (and removed when it must go), so the owner finds the file as the end says.
    void Announce(int newStatus);
    std::string ComputeChecksum(const std::string& destination);
    // Consumes a pending stop request (the run flag reads true again); true when there was one.
    bool StopRequested();
    bool IsListMode() const { return currentIndex != -1; }

    std::future<void> task;
    std::atomic<bool> run{false};
    std::atomic<double> progress{0.0};
    std::atomic<int> status{DownloadStatus::Idle};
    std::atomic<std::int64_t> bytesGained{0};
    HttpRequest request;
    // Worker only while a worker runs.
    std::int64_t sizeOnDisk = 0;
    std::int64_t heldBefore = 0;   // the current item's bytes on disk when it began
    std::int64_t gainedBefore = 0; // what the items before the current one gained
    std::int64_t expectedTotal = 0;
    std::chrono::system_clock::time_point started;
    std::unique_ptr<WrittenFileDigest> digest; // the current item's MD5, when it has an expected one
    // Written by the worker before the status or index that announces them.
    std::string checksum;
    std::vector<std::string> checksums;
    std::string fileExtension;
    std::vector<std::string> fileExtensions;
    // Changed only while no worker runs.
    std::vector<Data> items;
    std::atomic<int> currentIndex{-1};
    std::int64_t totalExpected = 0;
    std::vector<std::string> skipList;
};
} // namespace Brivane::UpdateManager
