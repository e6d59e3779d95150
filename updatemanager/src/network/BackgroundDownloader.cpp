/*
 * Runs the download of one file, or of a list of files one after the other, on a std::async worker
 * and publishes its state through atomics that the owner polls. StartDownloads builds the item
 * list, and StartDownload stops any earlier worker and starts a new one. The worker's path is
 * DownloadItem, then Fetch, then Transfer or FailedRequest, then EndOfBody and Verify; each stage
 * returns an ItemEnd, which DownloadItem turns into file cleanup and one Announce. Announce is the
 * only writer of the status, and in list mode it moves currentIndex forward; RunList's loop
 * follows that index. A stop clears the run flag, and the worker sees it through StopRequested
 * between chunks.
 */
#include "updatemanager/src/network/BackgroundDownloader.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/StringTools.h"
#include "platform/DownloadFile.h"
#include "updatemanager/src/network/FileDigest.h"
#include "updatemanager/src/network/SizeSum.h"
#include "updatemanager/src/network/UriText.h"

#include <Poco/URI.h>

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "download";
// Bytes of a partial file that are fetched again on resume. With 40000 bytes on disk, the request
// starts at 7232 and rewrites the last 32768 bytes. A file of at most this size is started over
// from 0.
constexpr std::int64_t kResumeOverlap = 32768;
// The most a download may bring when neither the item nor the server tells its size.
constexpr std::int64_t kMaxUnknownSize = std::int64_t{16} * 1024 * 1024 * 1024;
// A stop waits this long for the worker's next chunk before it shuts a stalled connection.
constexpr auto kStopGrace = std::chrono::milliseconds(500);
// Sizes are file sizes and offsets, which are signed 64-bit numbers.
constexpr std::uint64_t kLargestSize = std::numeric_limits<std::int64_t>::max();

// Fraction already on disk, capped at 1.0: 50 of 200 bytes gives 0.25. An unknown expected size
// (0) gives 0 instead of a division by zero.
double InitialProgress(const BackgroundDownloader::Data& item)
{
    if (item.expectedSize == 0)
        return 0.0;
    return std::min(static_cast<double>(item.downloadedSize) / static_cast<double>(item.expectedSize), 1.0);
}

std::string RequestUrl(const std::string& url)
{
    Poco::URI uri(url);
    if (uri.getScheme().empty())
        uri = Poco::URI("http://" + url);
    return uri.toString();
}

// 0 when nothing is there yet.
std::int64_t SizeOnDisk(const std::string& path)
{
    std::string problem;
    std::optional<std::uint64_t> size = RegularFileSize(path, problem);
    // No size with no problem reported counts as 0; only a reported problem throws, and Fetch
    // turns that into a Failed or Interrupted end.
    if (!size && !problem.empty())
        throw std::runtime_error("cannot read the size of the download " + path + ": " + problem);
    return static_cast<std::int64_t>(size.value_or(0));
}

// Whether the link names a scheme other than HTTP and HTTPS. One without a scheme ("host/path", "host:port/path")
// goes over HTTP.
bool NamesAnotherScheme(const std::string& url)
{
    // A colon at index 0, or no colon at all, means there is no scheme.
    std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string scheme = url.substr(0, colon);
    bool isScheme =
        std::isalpha(static_cast<unsigned char>(scheme[0])) &&
        std::all_of(scheme.begin(), scheme.end(),
                    [](char c)
                    { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; });
    std::string next = url.substr(colon + 1, url.find_first_of("/?#", colon + 1) - colon - 1);
    bool isPort = !next.empty() && std::all_of(next.begin(), next.end(),
                                               [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    return isScheme && !isPort && !boost::algorithm::iequals(scheme, "http") &&
           !boost::algorithm::iequals(scheme, "https");
}

// Removes the destination when it is an empty file of its own (not a link).
void RemoveIfEmpty(const std::string& destination)
{
    std::error_code error;
    // symlink_status does not follow a link, so a destination that is a link is left alone; any
    // error also leaves the file in place.
    if (std::filesystem::symlink_status(destination, error).type() == std::filesystem::file_type::regular &&
        std::filesystem::file_size(destination, error) == 0 && !error)
        std::filesystem::remove(destination, error);
}

// Items this downloader does not fetch; logged.
bool IsRefused(const BackgroundDownloader::Data& item)
{
    // Checked before the scheme test so that ftp links get a message of their own; the prefix is
    // matched without regard to case.
    if (StartsWithIgnoringCase(item.url, "ftp"))
    {
        Log(kCategory, LogLevel::Error, "Download of ", UrlForLog(item.url), " refused: ftp is not supported");
        return true;
    }
    if (NamesAnotherScheme(item.url))
    {
        Log(kCategory, LogLevel::Error, "Refused to download ", UrlForLog(item.url), ": not an HTTP or HTTPS link");
        return true;
    }
    // An expected size above the largest int64 cannot be a file size or an offset.
    if (item.expectedSize > kLargestSize)
    {
        Log(kCategory, LogLevel::Error, "Refused to download ", UrlForLog(item.url), ": its expected size ",
            item.expectedSize, " is larger than a file can be");
        return true;
    }
    return false;
}

void RemoveFailedFile(const std::string& destination)
{
    std::error_code error;
    // Errors are ignored: when existence cannot be checked or the removal fails, the file stays.
    if (!std::filesystem::exists(destination, error))
        return;
    Log(kCategory, LogLevel::Notice, "Download failed, remove file ", QuotedPath(destination));
    std::filesystem::remove(destination, error);
}
} // namespace

BackgroundDownloader::Data::Data(std::string url, std::string destination, std::string checksum,
                                 std::uint64_t expectedSize, std::uint64_t downloadedSize, std::string id)
    : url(std::move(url)), destination(std::move(destination)), checksum(std::move(checksum)),
      expectedSize(expectedSize), downloadedSize(downloadedSize), id(std::move(id))
{
}

BackgroundDownloader::BackgroundDownloader() = default;

BackgroundDownloader::~BackgroundDownloader()
{
    // Waits for the worker so that it never runs against destroyed members.
    Stop(true);
}

void BackgroundDownloader::StopWorker()
{
    // Clearing run makes the worker pause after its current chunk. get then waits for the end and
    // leaves the future invalid, so a second call returns at once.
    run = false;
    if (!task.valid())
        return;
    // The worker pauses after its chunk; one that waits on the network (connecting, in a handshake, or
    // for a stalled body) is woken by shutting its connection.
    if (task.wait_for(kStopGrace) != std::future_status::ready)
        request.Abort();
    task.get();
}

void BackgroundDownloader::StartDownload(const Data& item, bool single)
{
    // The old worker is stopped first because both would share the request, the digest and the
    // counters.
    StopWorker();
    // An earlier stop may have aborted the request; clearing that lets the new transfer go ahead.
    request.ClearAbort();
    // StartDownloads has already read the skip list by now, so it is emptied here.
    skipList.clear();
    // An index of -1 means single mode: Announce then stores the status directly, and the results
    // go to checksum and fileExtension instead of the vectors.
    if (single)
        currentIndex = -1;

    Data copy = item;
    std::string problem;
    // The caller's downloadedSize is replaced by the real size on disk, so that Fetch resumes
    // instead of starting over. In list mode this copy only serves the refusal check and the
    // progress, because RunList downloads from items.
    if (std::optional<std::uint64_t> size = RegularFileSize(copy.destination, problem))
        copy.downloadedSize = *size;
    else if (!problem.empty())
        Log(kCategory, LogLevel::Error, "Error while reading file size for", copy.destination, " : ", problem);
    Announce(DownloadStatus::Idle);
    progress = InitialProgress(copy);
    bytesGained = 0;
    // run must be true before the worker starts, or StopRequested would read a stop at its first
    // check.
    run = true;

    // A refused item fails without a worker, so the future stays invalid and HasTask reports
    // false.
    if (IsRefused(copy))
    {
        Announce(DownloadStatus::Failed);
        return;
    }
    // The lambda holds its own copy of the item. Exceptions are caught inside and end as Failed
    // instead of passing through the future.
    task = std::async(std::launch::async,
                      [this, copy, single]
                      {
                          try
                          {
                              if (single)
                                  DownloadItem(copy);
                              else
                                  RunList();
                          }
                          catch (const std::exception& error)
                          {
                              Log(kCategory, LogLevel::Error, "Download worker failed: ", ExceptionText(error));
                              Announce(DownloadStatus::Failed);
                          }
                          catch (...)
                          {
                              Log(kCategory, LogLevel::Error, "Download worker failed: unknown exception");
                              Announce(DownloadStatus::Failed);
                          }
                      });
}

void BackgroundDownloader::StartDownloads(const std::vector<Data>& list)
{
    if (list.empty())
    {
        // A running download goes on; one with nothing running must not leave its caller waiting on Idle.
        if (!IsWorkerRunning())
        {
            Log(kCategory, LogLevel::Error, "Nothing to download: the list is empty");
            Announce(DownloadStatus::Failed);
        }
        return;
    }
    StopWorker();
    items.clear();
    // Both vectors are sized to the whole list and indexed by currentIndex into items, which is
    // never longer than the list.
    checksums.assign(list.size(), std::string());
    fileExtensions.assign(list.size(), std::string());
    // Items are matched by id, so an id in the skip list leaves out every item that carries it.
    std::unordered_set<std::string> skipped(skipList.begin(), skipList.end());
    std::uint64_t total = 0;
    for (const Data& item : list)
    {
        if (skipped.count(item.id) != 0)
            continue;
        // Compared as kLargestSize - total so that the sum itself never overflows; once total
        // reaches the largest value, any non-zero size is refused.
        if (item.expectedSize > kLargestSize - total)
        {
            Log(kCategory, LogLevel::Error, "Refused the download list: its expected sizes add up to more than ",
                kLargestSize, " bytes");
            items.clear();
            totalExpected = 0;
            currentIndex = -1;
            Announce(DownloadStatus::Failed);
            return;
        }
        items.push_back(item);
        total += item.expectedSize;
    }
    totalExpected = static_cast<std::int64_t>(total);
    // Index 0 puts the downloader in list mode before the worker starts. The first entry of the
    // list is passed only for StartDownload's checks; the worker works through items.
    currentIndex = 0;
    StartDownload(list.front(), false);
}

void BackgroundDownloader::Stop(bool wait)
{
    // Without wait, only the flag is cleared: the worker pauses after its next chunk, but a
    // stalled connection is not shut.
    if (wait)
        StopWorker();
    else
        run = false;
    skipList.clear();
}

bool BackgroundDownloader::IsWorkerRunning() const
{
    // A zero wait asks, without blocking, whether the worker has ended.
    return task.valid() && task.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void BackgroundDownloader::SkipItem(const std::string& id)
{
    // Ids are read only by the next StartDownloads; a Stop or a StartDownload empties the list.
    skipList.push_back(id);
}

void BackgroundDownloader::RunList()
{
    if (items.empty())
    {
        // Every item was skipped: nothing is left to download.
        Announce(DownloadStatus::Complete);
        return;
    }
    // The loop follows Announce. A Complete in list mode moves currentIndex forward and sets
    // Downloading, so the next item runs. Paused, Interrupted or Failed leaves the index on that
    // item and ends the loop, and the last Complete sets the index to -1.
    while (currentIndex != -1 && static_cast<std::size_t>(currentIndex) < items.size() &&
           (status == DownloadStatus::Idle || status == DownloadStatus::Downloading))
        DownloadItem(items[static_cast<std::size_t>(currentIndex)]);
}

BackgroundDownloader::ItemEnd BackgroundDownloader::FailOrInterrupt() const
{
    // A failure with at most kResumeOverlap bytes on disk is Failed, because a resume would start
    // from 0 anyway. With 40000 bytes it is Interrupted, and a later start resumes at 7232.
    return ItemEnd{sizeOnDisk <= kResumeOverlap ? DownloadStatus::Failed : DownloadStatus::Interrupted};
}

bool BackgroundDownloader::StopRequested()
{
    // exchange sets run back to true, so each stop request is seen only once.
    return !run.exchange(true);
}

BackgroundDownloader::ItemEnd BackgroundDownloader::Pause()
{
    Log(kCategory, LogLevel::Warning, "Download paused (progress: ", progress.load(), ", size: ", sizeOnDisk, ")");
    return ItemEnd{DownloadStatus::Paused};
}

void BackgroundDownloader::DownloadItem(const Data& item)
{
    // Reset so that an exception thrown before Fetch sets the resume point sees 0 bytes and ends
    // as Failed.
    sizeOnDisk = 0;
    Log(kCategory, LogLevel::Notice, "Download start ", UrlForLog(item.url));
    Log(kCategory, LogLevel::Info, "Download -> ", QuotedPath(item.destination), " (expected size: ", item.expectedSize,
        ", checksum: ", item.checksum);
    // Every list item is checked here, because StartDownload checks only the first one.
    ItemEnd end = IsRefused(item) ? ItemEnd{DownloadStatus::Failed} : Fetch(item);
    // The digest, which was given a reader of the file, is dropped before the file may be removed.
    digest.reset();
    // The owner finds the file as the end says, once it learns of the end; a request that brought nothing leaves
    // no file behind.
    if (end.removeFile)
        RemoveFailedFile(item.destination);
    else if (end.status != DownloadStatus::Complete)
        RemoveIfEmpty(item.destination);
    Announce(end.status);
}

BackgroundDownloader::ItemEnd BackgroundDownloader::Fetch(const Data& item)
{
    try
    {
        // Parsing the link may throw; that ends in FailOrInterrupt like any other error.
        std::string requestUrl = RequestUrl(item.url);
        Announce(DownloadStatus::Downloading);
        started = std::chrono::system_clock::now();

        std::int64_t onDisk = SizeOnDisk(item.destination);
        std::int64_t resumePoint = 0;
        // heldBefore and gainedBefore are the bases that Transfer adds new bytes to when it
        // computes bytesGained.
        heldBefore = onDisk;
        gainedBefore = bytesGained;
        // A file whose size differs from what the caller recorded is not resumed: it is removed
        // and fetched from byte 0. When the sizes match and exceed kResumeOverlap, the request
        // starts kResumeOverlap bytes before the end.
        if (static_cast<std::int64_t>(item.downloadedSize) != onDisk)
        {
            std::filesystem::remove(item.destination);
            heldBefore = 0;
        }
        else if (onDisk > kResumeOverlap)
            resumePoint = onDisk - kResumeOverlap;
        progress = InitialProgress(item);
        // sizeOnDisk starts at the resume point, so a failure before any chunk arrives decides
        // between Failed and Interrupted by the bytes kept.
        sizeOnDisk = resumePoint;

        std::string error;
        std::unique_ptr<Platform::DownloadFile> file = Platform::DownloadFile::Open(item.destination, error);
        if (!file)
            throw std::runtime_error(error);
        if (!file->Seek(static_cast<std::uint64_t>(resumePoint)))
            throw std::runtime_error("cannot seek in " + item.destination);
        if (!item.checksum.empty())
        {
            // The bytes kept before the resume point are hashed while the rest arrives.
            digest = std::make_unique<WrittenFileDigest>(file->OpenReader());
            // The digest is told that the first resumePoint bytes are already in the file, and the
            // write hook feeds it every chunk written after them.
            digest->WrittenUpTo(static_cast<std::uint64_t>(resumePoint));
            file->ObserveWrites([this](std::uint64_t offset, const char* bytes, std::size_t size)
                                { digest->Written(offset, bytes, size); });
        }

        // The Range start is the resume point; 0 asks for the whole file.
        request.SetRangeStart(resumePoint);
        request.Send(requestUrl, {});
        // The server's size of the whole file, used by Transfer's limit and by Verify.
        expectedTotal = request.GetExpectedSize();
        ItemEnd end{DownloadStatus::Downloading};
        if (!request.IsSuccess())
        {
            end = FailedRequest();
        }
        else
        {
            // A server that ignores the Range answers from byte 0, and GetRangeStart then differs
            // from resumePoint.
            if (request.GetRangeStart() != resumePoint)
            {
                // The server sent the whole file: what is on disk is replaced from the start (nothing of the
                // body is buffered yet).
                if (digest)
                    digest->Restart();
                file->Truncate(0);
                file->Seek(0);
                sizeOnDisk = 0;
            }
            end = Transfer(item, file->Stream());
        }
        // The file is closed before Verify so that the size and the MD5 are read from the finished
        // file; a failed close throws.
        if (!file->Close())
            throw std::runtime_error("cannot write " + item.destination);
        // The whole body came: the file decides.
        return end.status == DownloadStatus::Downloading ? Verify(item) : end;
    }
    catch (const std::exception& error)
    {
        Log(kCategory, LogLevel::Error, "Error while downloading ", UrlForLog(item.url), " to ", item.destination,
            " : ", ExceptionText(error));
        return FailOrInterrupt();
    }
}

BackgroundDownloader::ItemEnd BackgroundDownloader::FailedRequest()
{
    // A stop that aborted the connection also makes the request fail, so the stop is checked
    // before the failure is classed.
    if (StopRequested())
    {
        // The stop shut the connection before an answer came.
        return Pause();
    }
    // A connection that never came up is Interrupted, whatever is on disk.
    if (request.GetState() == RequestState::ConnectionFailed)
    {
        Log(kCategory, LogLevel::Warning, "Download connection failed");
        return ItemEnd{DownloadStatus::Interrupted};
    }
    Log(kCategory, LogLevel::Warning, "Download unknown error (size: ", sizeOnDisk, ")");
    return FailOrInterrupt();
}

BackgroundDownloader::ItemEnd BackgroundDownloader::Transfer(const Data& item, std::ostream& out)
{
    // Goes to this item's slot in list mode, otherwise to the single field, and is written before
    // the status that announces the item's end.
    std::string& extension = IsListMode() ? fileExtensions.at(static_cast<std::size_t>(currentIndex)) : fileExtension;
    extension = request.GetFileExtension();
    progress = request.GetProgress();
    // The body may not go past the item's expected size; without one, the server's size; without
    // that, 16 GiB.
    std::int64_t limit = item.expectedSize > 0 ? static_cast<std::int64_t>(item.expectedSize)
                         : expectedTotal > 0   ? expectedTotal
                                               : kMaxUnknownSize;
    while (request.CheckResponseStream())
    {
        std::int64_t count = request.ReadChunk(out);
        if (count > 0)
        {
            progress = request.GetProgress();
            sizeOnDisk = request.GetBytesWritten();
            // Only bytes beyond what the file held before count as gain. A file that held 40000
            // bytes, resumed at 7232 and written up to 50000 adds 10000.
            if (sizeOnDisk > heldBefore)
                bytesGained = gainedBefore + (sizeOnDisk - heldBefore);
            // The file's end offset is the range start plus the bytes received; AddSizes gives
            // nothing on overflow. Resuming at 7232 with a limit of 100000, a body past 92768
            // bytes goes over the limit, so the transfer is aborted and the file removed.
            std::optional<std::int64_t> end = AddSizes(request.GetRangeStart(), request.GetBytesReceived());
            if (!end || *end > limit)
            {
                Log(kCategory, LogLevel::Error, "Download of ", UrlForLog(item.url), " goes past its expected size ",
                    limit);
                request.Abort();
                return ItemEnd{DownloadStatus::Failed, true};
            }
            // The stop is checked after each written chunk, so a pause keeps that chunk on disk.
            if (StopRequested())
                return Pause();
        }
        else if (request.CheckResponseStream())
        {
            // A read that brought nothing while the stream still reads as open is taken as a
            // stall.
            Log(kCategory, LogLevel::Warning, "Download probably interrupted");
            return ItemEnd{StopRequested() ? DownloadStatus::Paused : DownloadStatus::Interrupted};
        }
    }
    return EndOfBody();
}

BackgroundDownloader::ItemEnd BackgroundDownloader::EndOfBody()
{
    int state = request.GetState();
    // Complete and Reserved mean the body ended normally; the file then goes on to Verify.
    if (state == RequestState::Complete || state == RequestState::Reserved)
        return ItemEnd{DownloadStatus::Downloading};
    if (StopRequested())
    {
        // The stop shut the connection: the transfer ended because it was asked to.
        return Pause();
    }
    if (state == RequestState::Interrupted)
    {
        Log(kCategory, LogLevel::Warning, "Download in progress, connection interrupted");
        return ItemEnd{DownloadStatus::Interrupted};
    }
    Log(kCategory, LogLevel::Warning, "Download in progress, error (size: ", sizeOnDisk, ")");
    return FailOrInterrupt();
}

// The digest computed while the file was written, when it covers the file as it is now; else the file is read.
std::string BackgroundDownloader::ComputeChecksum(const std::string& destination)
{
    // Finish yields nothing when there is no digest. An empty optional never equals a size, so the
    // file is then read in full.
    std::optional<WrittenFileDigest::Result> written = digest ? digest->Finish() : std::nullopt;
    std::string problem;
    // The written digest is used only when it covers exactly the file's current size.
    if (written && RegularFileSize(destination, problem) == written->size)
        return written->md5;
    return GetFileMd5(destination);
}

BackgroundDownloader::ItemEnd BackgroundDownloader::Verify(const Data& item)
{
    using namespace std::chrono;
    Log(kCategory, LogLevel::Notice, "Download complete (", QuotedPath(item.destination), ") ",
        duration_cast<milliseconds>(system_clock::now() - started).count(), " ms");
    // Without a size from the server, the size check is skipped and only the checksum decides.
    if (expectedTotal < 1)
    {
        Log(kCategory, LogLevel::Error, "Invalid expected size for ", item.destination, " (", expectedTotal, ")");
    }
    else
    {
        sizeOnDisk = GetFileSize(item.destination);
        // A size that differs from the server's fails the item and removes the file.
        if (sizeOnDisk != expectedTotal)
        {
            Log(kCategory, LogLevel::Error, "The size of ", item.destination, " is ", sizeOnDisk, " while ",
                expectedTotal, " is expected");
            return ItemEnd{DownloadStatus::Failed, true};
        }
    }
    std::string& computed = IsListMode() ? checksums.at(static_cast<std::size_t>(currentIndex.load())) : checksum;
    // Cleared first so that no value from an earlier run stays when this item fails; it is written
    // before Announce publishes the end.
    computed.clear();
    if (item.checksum.empty())
    {
        // Nothing vouches for an unverified file: it is not kept for an install.
        Log(kCategory, LogLevel::Warning, "No expected checksum for ", item.destination, ". Can't verify download.");
        return ItemEnd{DownloadStatus::Failed, true};
    }
    computed = ComputeChecksum(item.destination);
    Log(kCategory, LogLevel::Debug, "Checksum : '", computed, "'. Expected: '", item.checksum, "'");
    // Compared as plain strings, so case counts.
    if (computed != item.checksum)
    {
        Log(kCategory, LogLevel::Error, "Bad checksum for ", item.destination);
        return ItemEnd{DownloadStatus::Failed, true};
    }
    return ItemEnd{DownloadStatus::Complete};
}

void BackgroundDownloader::Announce(int newStatus)
{
    // The index is read once, because it is an atomic that the owner also reads.
    int index = currentIndex;
    if (newStatus != DownloadStatus::Complete || !IsListMode())
    {
        // Every status other than Complete, and Complete in single mode, is stored as it is, and
        // the index stays.
        status = newStatus;
    }
    else if (static_cast<std::size_t>(index) + 1 < items.size())
    {
        // The worker's loop takes the next item.
        status = DownloadStatus::Downloading;
        // Downloading is stored before the index moves, and RunList's loop keeps going: with 3
        // items, a Complete at index 1 moves to index 2.
        currentIndex = index + 1;
    }
    else
    {
        // After the last item, the index goes to -1 before Complete is stored, so an owner that
        // sees Complete finds the list finished; a Complete at index 2 of 3 items takes this
        // branch.
        currentIndex = -1;
        status = DownloadStatus::Complete;
    }
}
} // namespace Brivane::UpdateManager
