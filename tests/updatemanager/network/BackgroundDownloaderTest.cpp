/*
 * Tests BackgroundDownloader against a local test server, scripted peers and stalling listeners,
 * checking status, bytes on disk, the Range headers sent and the log lines. Each test starts an
 * item or a list and then waits in WaitForEnd until the status leaves Idle and Downloading. The
 * tests pin the resume rule: the last 32768 bytes of a partial file are fetched again, so 100000
 * bytes on disk resume at bytes=67232-, and 32768 bytes or fewer start afresh. They also cover
 * checksum and size checks, refused links and destinations, list handling, and that every stopping
 * call returns promptly wherever the worker waits.
 */
#include "updatemanager/src/network/BackgroundDownloader.h"

#include "tests/server/RefusingPort.h"
#include "tests/server/ServerSetup.h"
#include "tests/server/TestServer.h"
#include "tests/server/TrustedCertificates.h"
#include "tests/support/EndsPromptly.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/NamedPipe.h"
#include "tests/support/PollUntil.h"
#include "tests/support/TempDir.h"
#include "tests/updatemanager/network/ScopedRequestBounds.h"
#include "tests/updatemanager/network/StallingPeers.h"
#include "updatemanager/src/network/FileDigest.h"
#include "updatemanager/src/network/SSLContextInitializer.h"
#include "updatemanager/src/network/UriText.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;
using Data = BackgroundDownloader::Data;
namespace fs = std::filesystem;

// Large enough that a break after 100000 or 120000 bytes leaves a partial file well past the 32768
// bytes kept back on a resume.
constexpr std::size_t kFileSize = 200000;

std::string Md5Of(const std::string& bytes)
{
    Poco::MD5Engine md5;
    md5.update(bytes);
    return Poco::DigestEngine::digestToHex(md5.digest());
}

bool IsRunning(int status)
{
    // Idle counts as still running, so a wait begun just after a start keeps polling while the
    // worker has not yet moved to Downloading.
    return status == DownloadStatus::Idle || status == DownloadStatus::Downloading;
}

// Waits for the worker to end its item or list; the deadline only guards against a hang.
int WaitForEnd(const BackgroundDownloader& downloader)
{
    PollUntil(
        [&]
        {
            if (!IsRunning(downloader.GetStatus()))
                return true;
            // Progress is checked on every poll while running, so an overshoot past 1.0 is caught
            // mid-transfer and not only at the end.
            EXPECT_LE(downloader.GetProgress(), 1.0);
            return false;
        },
        std::chrono::seconds(60));
    return downloader.GetStatus();
}

// Each test gets a server serving Setup.dmg (the 200000-byte pattern) and Second.pkg (a 50000-byte
// pattern), started before the test body, plus its own temporary folder.
class BackgroundDownloaderTest : public testing::Test
{
protected:
    BackgroundDownloaderTest()
    {
        server.AddFile("Setup.dmg", content);
        server.AddFile("Second.pkg", PatternBytes(50000));
        server.Start();
    }

    Data Item(const std::string& name = "Setup.dmg", std::uint64_t downloadedSize = 0) const
    {
        // Checksum and expected size follow the name: Setup.dmg gets the 200000-byte content and
        // any other name the 50000-byte pattern; the id "id-<name>" is what SkipItem matches.
        return Data(server.FileUrl(name), Destination(name), Md5Of(name == "Setup.dmg" ? content : PatternBytes(50000)),
                    name == "Setup.dmg" ? kFileSize : 50000, downloadedSize, "id-" + name);
    }

    std::string Destination(const std::string& name = "Setup.dmg") const { return dir.File(name); }
    std::string OnDisk(const std::string& name = "Setup.dmg") const { return ReadWholeFile(Destination(name)); }

    // Starts a download that stalls after 120000 bytes, and returns once more than half has come.
    void StartStalledDownload()
    {
        // Stalling at 120000 of 200000 bytes lets progress pass 0.5 first, so the poll below ends
        // while the server holds the connection open.
        server.SetFault("/files/Setup.dmg", Failing(Fault::Kind::StallAfter, 120000, 1));
        downloader.StartDownload(Item(), true);
        PollUntil([&] { return downloader.GetProgress() >= 0.5; }, std::chrono::seconds(60));
    }

    // Starts one item and blocks until it ends, returning the final status.
    int Download(const Data& item)
    {
        downloader.StartDownload(item, true);
        return WaitForEnd(downloader);
    }

    std::vector<std::string> Ranges() const
    {
        std::vector<std::string> ranges;
        for (const RecordedRequest& request : server.Requests())
            ranges.push_back(request.Header("Range"));
        return ranges;
    }

    const std::string content = PatternBytes(kFileSize);
    LogRecorder log{"download debug\nweb warning\n"};
    TempDir dir;
    TestServer server;
    BackgroundDownloader downloader;
};

TEST_F(BackgroundDownloaderTest, FreshDownloadIsVerified)
{
    EXPECT_EQ(Download(Item()), DownloadStatus::Complete);
    EXPECT_TRUE(OnDisk() == content);
    EXPECT_EQ(downloader.GetChecksum(), Md5Of(content));
    EXPECT_EQ(downloader.GetFileExtension(), ".dmg");
    // Once a single download completes, progress is exactly 1.0 and the index is back to -1.
    EXPECT_EQ(downloader.GetProgress(), 1.0);
    EXPECT_EQ(downloader.GetCurrentIndex(), -1);
    // A single request without Range, since there was nothing on disk to resume.
    EXPECT_EQ(Ranges(), std::vector<std::string>{""});
    EXPECT_TRUE(log.Has("download", LogLevel::Notice, "Download start " + server.FileUrl("Setup.dmg")));
    EXPECT_TRUE(log.Has("download", LogLevel::Info,
                        "Download -> \"" + Destination() + "\" (expected size: 200000, checksum: " + Md5Of(content)));
}

TEST_F(BackgroundDownloaderTest, ResumesAfterAResetOrAnEarlyCleanClose)
{
    for (Fault::Kind kind : {Fault::Kind::ResetAfter, Fault::Kind::CloseAfter})
    {
        SCOPED_TRACE(static_cast<int>(kind));
        // Each kind starts with no partial file, so each pass resumes only from what its own
        // injected break left.
        fs::remove(Destination());
        std::size_t requestsBefore = server.Requests().size();
        server.SetFault("/files/Setup.dmg", Failing(kind, 100000, 1));
        EXPECT_EQ(Download(Item()), DownloadStatus::Interrupted);
        std::int64_t kept = GetFileSize(Destination());
        // More than the 32768 bytes a resume fetches again, so the second request really carries a
        // Range.
        EXPECT_GT(kept, 32768);
        EXPECT_TRUE(OnDisk() == content.substr(0, static_cast<std::size_t>(kept)));
        EXPECT_EQ(downloader.GetBytesGained(), kept);

        EXPECT_EQ(Download(Item()), DownloadStatus::Complete);
        EXPECT_TRUE(OnDisk() == content);
        // If 150000 bytes were kept, the resume asks for bytes=117232- and refetches 32768 bytes
        // already on disk; only the 50000 past them count as gained.
        EXPECT_EQ(downloader.GetBytesGained(), static_cast<std::int64_t>(kFileSize) - kept)
            << "the bytes fetched again before the end of the file are no gain";
        std::vector<std::string> ranges = Ranges();
        // One interrupted request and one resumed request per kind.
        ASSERT_EQ(ranges.size(), requestsBefore + 2);
        EXPECT_EQ(ranges.back(), "bytes=" + std::to_string(kept - 32768) + "-");
    }
}

TEST_F(BackgroundDownloaderTest, StopPausesAStalledTransferAndTheNextStartResumes)
{
    StartStalledDownload();
    // Stop(true) on a transfer the server holds open must leave it Paused, not Interrupted, and
    // the bytes already written must stay.
    downloader.Stop(true);
    EXPECT_EQ(downloader.GetStatus(), DownloadStatus::Paused);
    EXPECT_TRUE(log.Messages().back().rfind("Download paused (progress: ", 0) == 0) << log.Messages().back();
    EXPECT_GE(GetFileSize(Destination()), 100000);

    EXPECT_EQ(Download(Item()), DownloadStatus::Complete);
    EXPECT_TRUE(OnDisk() == content);
    // A non-empty Range shows the paused file was resumed rather than fetched again.
    EXPECT_NE(Ranges().back(), "");
}

// A stop that must shut the connection of a stalled body without a length pauses the download and keeps its bytes.
TEST_F(BackgroundDownloaderTest, StopPausesAStalledTransferOfUnknownLength)
{
    const std::string content = PatternBytes(50000);
    // A 200 answer with neither Content-Length nor chunking, then 20000 body bytes on a connection
    // held open, so the downloader cannot tell where the body ends.
    ScriptedServer peer("HTTP/1.1 200 OK\r\n\r\n" + content.substr(0, 20000), /*staysOpen=*/true);
    downloader.StartDownload(Data(peer.Url(), Destination(), Md5Of(content), content.size(), 0, "id"), true);
    PollUntil([&] { return downloader.GetBytesGained() >= 20000; }, std::chrono::seconds(60));
    downloader.Stop(true);
    EXPECT_EQ(downloader.GetStatus(), DownloadStatus::Paused);
    EXPECT_TRUE(fs::exists(Destination()) && OnDisk() == content.substr(0, 20000));
}

// A stalled download meets the receive bound and is resumable; a slow one that keeps receiving bytes is not cut by
// any bound on its whole exchange.
TEST_F(BackgroundDownloaderTest, StalledDownloadMeetsTheReceiveBoundAndASteadyOneGoesOn)
{
    // The 100 ms bound on a whole resources exchange is far shorter than the slow transfer below,
    // which must still complete.
    RequestBounds bounds = ShortWaits(300);
    bounds.resourcesExchange = std::chrono::milliseconds(100);
    ScopedRequestBounds scoped(bounds);
    server.SetFault("/files/Setup.dmg", Failing(Fault::Kind::StallAfter, 100000, 1));
    int status = DownloadStatus::Idle;
    // Stop is only the fallback for a wait that does not end by itself; the stall has to be met by
    // the receive bound.
    EXPECT_TRUE(EndsPromptly([&] { status = Download(Item()); }, [&] { downloader.Stop(true); }));
    EXPECT_EQ(status, DownloadStatus::Interrupted);
    // All 100000 bytes received before the stall are kept for a resume.
    EXPECT_EQ(GetFileSize(Destination()), 100000);

    Fault slow = Failing(Fault::Kind::Slow, 100000);
    server.SetFault("/files/Second.pkg", slow);
    EXPECT_EQ(Download(Item("Second.pkg")), DownloadStatus::Complete);
    EXPECT_TRUE(OnDisk("Second.pkg") == PatternBytes(50000));
}

TEST_F(BackgroundDownloaderTest, EmptyListLeavesARunningDownloadAlone)
{
    StartStalledDownload();
    // An empty list must return at once; stopping the server is the fallback in case it blocks on
    // the running worker.
    ASSERT_TRUE(EndsPromptly([this] { downloader.StartDownloads({}); }, [this] { server.Stop(); }));
    // The running download is untouched, unlike NothingToFetchEndsAsFailed, where an empty list
    // with nothing running ends as Failed.
    EXPECT_EQ(downloader.GetStatus(), DownloadStatus::Downloading);
    downloader.Stop(true);
    EXPECT_EQ(downloader.GetStatus(), DownloadStatus::Paused);
}

TEST_F(BackgroundDownloaderTest, ChunkedBodyCutShortIsAnInterruption)
{
    const std::string content = PatternBytes(50000);
    std::string chunks;
    // Four chunks of 0x2710 = 10000 bytes, 40000 in all. The ending is either a size that is not
    // hex or nothing at all before the connection closes.
    for (std::size_t offset = 0; offset < 40000; offset += 10000)
        chunks += "2710\r\n" + content.substr(offset, 10000) + "\r\n";
    for (const std::string& ending : {std::string("zz\r\n"), std::string()})
    {
        SCOPED_TRACE(ending.empty() ? "no last chunk" : "malformed size");
        fs::remove(Destination());
        ScriptedServer peer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + ending);
        EXPECT_EQ(Download(Data(peer.Url(), Destination(), Md5Of(content), content.size(), 0, "id")),
                  DownloadStatus::Interrupted);
        // The 40000 bytes of the complete chunks stay on disk for a resume.
        EXPECT_TRUE(OnDisk() == content.substr(0, 40000));
        EXPECT_TRUE(log.Has("download", LogLevel::Warning, "Download in progress, connection interrupted"));
    }
}

TEST_F(BackgroundDownloaderTest, BadChecksumsRemoveTheFile)
{
    // One checksum that does not match, and the right digest in uppercase; both must fail, so the
    // match is exact against lowercase hex.
    for (const std::string& checksum : {std::string(32, '0'), [&]
                                        {
                                            std::string upper = Md5Of(content);
                                            for (char& c : upper)
                                                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                                            return upper;
                                        }()})
    {
        SCOPED_TRACE(checksum);
        Data item = Item();
        item.checksum = checksum;
        // A failed checksum deletes the file, so a later start does not resume from bytes that did
        // not verify.
        EXPECT_EQ(Download(item), DownloadStatus::Failed);
        EXPECT_FALSE(fs::exists(Destination()));
        EXPECT_TRUE(log.Has("download", LogLevel::Error, "Bad checksum for " + Destination()));
    }
}

TEST_F(BackgroundDownloaderTest, MissingChecksumFailsTheDownload)
{
    Data item = Item();
    // An empty checksum cannot be verified, so the download fails and its file is removed even
    // though the bytes are right.
    item.checksum.clear();
    EXPECT_EQ(Download(item), DownloadStatus::Failed);
    EXPECT_FALSE(fs::exists(Destination()));
    EXPECT_TRUE(log.Has("download", LogLevel::Warning,
                        "No expected checksum for " + Destination() + ". Can't verify download."));
}

TEST_F(BackgroundDownloaderTest, WithoutContentLengthTheChecksumDecides)
{
    // Without Content-Length the expected size is logged as -1 and reported as an error, yet a
    // matching checksum still completes the download.
    server.SetFault("/files/Setup.dmg", Failing(Fault::Kind::NoContentLength));
    EXPECT_EQ(Download(Item()), DownloadStatus::Complete);
    EXPECT_TRUE(OnDisk() == content);
    EXPECT_TRUE(log.Has("download", LogLevel::Error, "Invalid expected size for " + Destination() + " (-1)"));
}

TEST_F(BackgroundDownloaderTest, ResumedDownloadWithoutContentLengthFailsTheSizeCheck)
{
    // 100000 bytes on disk make the request ask for bytes=67232-. The expected size then works out
    // to 67232 - 1 = 67231, the resume offset plus the -1 of an unknown length. The file that
    // results is 200000 bytes, so it fails the size check.
    dir.Write("Setup.dmg", content.substr(0, 100000));
    server.SetFault("/files/Setup.dmg", Failing(Fault::Kind::NoContentLength));
    EXPECT_EQ(Download(Item()), DownloadStatus::Failed);
    EXPECT_FALSE(fs::exists(Destination()));
    EXPECT_TRUE(log.Has("download", LogLevel::Error,
                        "The size of " + Destination() + " is " + std::to_string(kFileSize) + " while " +
                            std::to_string(100000 - 32768 - 1) + " is expected"));
}

// The checksum, computed while the file is written, is the MD5 of the file as it is on disk when verified.
TEST_F(BackgroundDownloaderTest, ChecksumIsThatOfTheFileOnDisk)
{
    const std::string large = PatternBytes(3 * 1024 * 1024 + 123);
    const std::string shortBody = large.substr(0, 5000);
    const std::string garbage(2 * 1024 * 1024, 'x');
    // 2097152 - 32768 = 2064384 is how much of the garbage file a resume keeps, so that request
    // asks for bytes=2064384-.
    const std::size_t kept = garbage.size() - 32768;
    server.AddFile("Large.bin", large);
    server.AddFile("Short.bin", shortBody);
    struct Row
    {
        const char* name;
        std::string served;
        std::string onDisk; // before the start, with the same recorded size; none when empty
        Fault fault;
        int status;
        std::string verified; // the file's bytes when they are verified
    };
    // With IgnoreRange the whole body replaces the garbage, so the hash is that of large. Without
    // it, the kept garbage plus the tail of large fails the checksum, and GetChecksum still
    // reports those bytes. For Short.bin, the 20000 y bytes are below 32768, so a fresh 5000-byte
    // fetch starts, and the 15000 old bytes past it stay in the hashed file.
    const Row rows[] = {
        {"fresh", "Large.bin", "", Fault{}, DownloadStatus::Complete, large},
        {"resumed", "Large.bin", large.substr(0, 1500000), Fault{}, DownloadStatus::Complete, large},
        {"resumed from byte 1", "Large.bin", large.substr(0, 32769), Fault{}, DownloadStatus::Complete, large},
        {"whole file for a range: hashed again from byte 0", "Large.bin", garbage, Failing(Fault::Kind::IgnoreRange),
         DownloadStatus::Complete, large},
        {"kept bytes are hashed from the file", "Large.bin", garbage, Fault{}, DownloadStatus::Failed,
         garbage.substr(0, kept) + large.substr(kept)},
        {"old bytes past a shorter body are hashed", "Short.bin", std::string(20000, 'y'),
         Failing(Fault::Kind::NoContentLength), DownloadStatus::Failed, shortBody + std::string(15000, 'y')},
        {"no length announced", "Large.bin", "", Failing(Fault::Kind::NoContentLength), DownloadStatus::Complete,
         large},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Removing the file first keeps one row's bytes from reaching the next row.
        fs::remove(dir.File(row.served));
        if (!row.onDisk.empty())
            dir.Write(row.served, row.onDisk);
        server.SetFault("/files/" + row.served, row.fault);
        const std::string& wanted = row.served == "Short.bin" ? shortBody : large;
        Data item(server.FileUrl(row.served), dir.File(row.served), Md5Of(wanted), wanted.size(), row.onDisk.size(),
                  "id");
        EXPECT_EQ(Download(item), row.status);
        // The reported checksum must match the verified bytes in passing and failing rows alike.
        EXPECT_EQ(downloader.GetChecksum(), Md5Of(row.verified));
    }
}

TEST_F(BackgroundDownloaderTest, NotFoundFailsOrInterruptsByWhatIsOnDisk)
{
    struct Row
    {
        std::size_t onDisk;
        int status;
    };
    // 20000 bytes on disk, fewer than the 32768 kept back, make a fresh request whose 404 fails;
    // 70000 make a resumed request, whose 404 is only an interruption. Either way the file keeps
    // its size.
    for (Row row : {Row{20000, DownloadStatus::Failed}, Row{70000, DownloadStatus::Interrupted}})
    {
        SCOPED_TRACE(row.onDisk);
        dir.Write("missing.dmg", std::string(row.onDisk, 'x'));
        Data item(server.FileUrl("missing.dmg"), dir.File("missing.dmg"), "md5", 1000000, 0, "");
        EXPECT_EQ(Download(item), row.status);
        EXPECT_EQ(GetFileSize(dir.File("missing.dmg")), static_cast<std::int64_t>(row.onDisk));
    }
}

TEST_F(BackgroundDownloaderTest, EndlessBodyIsStoppedAtTheExpectedSize)
{
    // The server sends without end; the downloader must stop and fail, removing the file, with
    // progress never above 1.0.
    server.SetFault("/files/Setup.dmg", Failing(Fault::Kind::Endless));
    EXPECT_EQ(Download(Item()), DownloadStatus::Failed);
    EXPECT_FALSE(fs::exists(Destination()));
    EXPECT_LE(downloader.GetProgress(), 1.0);
}

TEST_F(BackgroundDownloaderTest, WholeFileAnswerToARangeRestartsFromZero)
{
    dir.Write("Setup.dmg", content.substr(0, 100000));
    server.SetFault("/files/Setup.dmg", Failing(Fault::Kind::IgnoreRange));
    EXPECT_EQ(Download(Item()), DownloadStatus::Complete);
    EXPECT_TRUE(OnDisk() == content);
    // The single request still carries the range, and the server's whole-file answer makes the
    // downloader write from byte 0.
    EXPECT_EQ(Ranges(), std::vector<std::string>{"bytes=67232-"});
}

TEST_F(BackgroundDownloaderTest, ResumePoints)
{
    struct Row
    {
        std::size_t onDisk;
        std::string range;
    };
    // Each row resumes 32768 bytes before the end of what is on disk: 32769 bytes give bytes=1-,
    // 100000 give bytes=67232-, and 32768 or fewer keep nothing and send no Range.
    for (const Row& row : {Row{20000, ""}, Row{32768, ""}, Row{32769, "bytes=1-"}, Row{100000, "bytes=67232-"}})
    {
        SCOPED_TRACE(row.onDisk);
        // Overwrites the previous row's complete file with this row's prefix.
        dir.Write("Setup.dmg", content.substr(0, row.onDisk));
        EXPECT_EQ(Download(Item()), DownloadStatus::Complete);
        EXPECT_TRUE(OnDisk() == content);
        EXPECT_EQ(Ranges().back(), row.range);
    }
}

TEST_F(BackgroundDownloaderTest, ListWithASkippedItem)
{
    server.AddFile("Third.zip", "third");
    std::vector<Data> list = {Item("Setup.dmg"), Item("Second.pkg"),
                              Data(server.FileUrl("Third.zip"), dir.File("Third.zip"), Md5Of("third"), 5, 0, "id-3")};
    // The skip is set before the list starts and is matched by the item id.
    downloader.SkipItem("id-Second.pkg");
    downloader.StartDownloads(list);
    // The total leaves out the skipped 50000-byte item: 200000 + 5.
    EXPECT_EQ(downloader.GetTotalExpected(), static_cast<std::int64_t>(kFileSize + 5));
    EXPECT_EQ(WaitForEnd(downloader), DownloadStatus::Complete);
    EXPECT_EQ(downloader.GetCurrentIndex(), -1);
    // The skipped item is dropped from the items, not kept as an empty slot.
    ASSERT_EQ(downloader.GetItems().size(), 2u);
    EXPECT_EQ(downloader.GetChecksums(), (std::vector<std::string>{Md5Of(content), Md5Of("third"), ""}));
    EXPECT_EQ(downloader.GetFileExtensions(), (std::vector<std::string>{".dmg", ".zip", ""}));
    // Two requests, so the skipped item was never fetched.
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_FALSE(fs::exists(Destination("Second.pkg")));
}

TEST_F(BackgroundDownloaderTest, FailingItemStopsTheList)
{
    Data broken = Item("Setup.dmg");
    broken.checksum = std::string(32, '0');
    downloader.StartDownloads({broken, Item("Second.pkg")});
    EXPECT_EQ(WaitForEnd(downloader), DownloadStatus::Failed);
    // The index stays on the failing item, and the second item is never requested.
    EXPECT_EQ(downloader.GetCurrentIndex(), 0);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(BackgroundDownloaderTest, ListItemWithAnotherRecordedSizeStartsAfresh)
{
    dir.Write("Setup.dmg", std::string(5000, 'x'));
    // 5000 bytes on disk against a recorded size of 0; the test expects one request without Range
    // that replaces them.
    downloader.StartDownloads({Item("Setup.dmg", 0)});
    EXPECT_EQ(WaitForEnd(downloader), DownloadStatus::Complete);
    EXPECT_TRUE(OnDisk() == content);
    EXPECT_EQ(Ranges(), std::vector<std::string>{""});
}

TEST_F(BackgroundDownloaderTest, EveryItemSkippedIsComplete)
{
    downloader.SkipItem("id-Setup.dmg");
    downloader.StartDownloads({Item("Setup.dmg")});
    // A list whose every item is skipped completes without a single request.
    EXPECT_EQ(WaitForEnd(downloader), DownloadStatus::Complete);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(BackgroundDownloaderTest, NothingToFetchEndsAsFailed)
{
    // With no running download, an empty list ends as Failed at once, with no wait needed.
    downloader.StartDownloads({});
    EXPECT_EQ(downloader.GetStatus(), DownloadStatus::Failed);
    // An FTP link in capitals is refused as well, and no worker task is left behind.
    Data ftp("FTP://example.invalid/Setup.dmg", Destination(), "md5", 10, 0, "");
    downloader.StartDownload(ftp, true);
    EXPECT_EQ(downloader.GetStatus(), DownloadStatus::Failed);
    EXPECT_FALSE(downloader.HasTask());
}

TEST_F(BackgroundDownloaderTest, SizesBeyondAFileSizeAreRefused)
{
    // The largest signed 64-bit value, the most a file size can be.
    constexpr std::uint64_t kLargest = 9223372036854775807u;
    Data huge = Item();
    huge.expectedSize = kLargest;
    Data second = Item("Second.pkg");
    second.expectedSize = kLargest;
    // Each size fits alone, but their sum does not, so the whole list is refused before any
    // request.
    downloader.StartDownloads({huge, second});
    EXPECT_EQ(WaitForEnd(downloader), DownloadStatus::Failed);
    EXPECT_TRUE(log.Has("download", LogLevel::Error,
                        "Refused the download list: its expected sizes add up to more than 9223372036854775807 bytes"));

    // One past the signed maximum is refused for a single item too, before any request and without
    // creating the file.
    huge.expectedSize = kLargest + 1;
    EXPECT_EQ(Download(huge), DownloadStatus::Failed);
    EXPECT_TRUE(log.Has("download", LogLevel::Error,
                        "Refused to download " + huge.url +
                            ": its expected size 9223372036854775808 is larger than a file can be"));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(fs::exists(Destination()));

    // The maximum itself is accepted, and the 200000-byte file still downloads to completion.
    huge.expectedSize = kLargest;
    EXPECT_EQ(Download(huge), DownloadStatus::Complete);
    EXPECT_TRUE(OnDisk() == content);
}

TEST_F(BackgroundDownloaderTest, FtpItemOfAListFails)
{
    Data ftp("ftp://example.invalid/Second.pkg", Destination("Second.pkg"), "md5", 10, 0, "id-ftp");
    downloader.StartDownloads({Item("Setup.dmg"), ftp});
    EXPECT_EQ(WaitForEnd(downloader), DownloadStatus::Failed);
    // The first item completes, so the index stops at the refused FTP item, 1, and only one
    // request reaches the server.
    EXPECT_EQ(downloader.GetCurrentIndex(), 1);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(BackgroundDownloaderTest, PasswordNeverReachesTheLog)
{
    std::string url = server.FileUrl("Setup.dmg");
    // Puts user:secret@ right after the scheme; the log must show the link without the password.
    url.insert(url.find("://") + 3, "user:secret@");
    Data item = Item();
    item.url = url;
    EXPECT_EQ(Download(item), DownloadStatus::Complete);
    // An unclosed IPv6 bracket makes this link fail to parse, and the password must stay out of
    // that error path too.
    item.url = "http://user:secret@[::1/x";
    EXPECT_EQ(Download(item), DownloadStatus::Failed);
    ASSERT_FALSE(log.Lines().empty());
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    // The start line shows the link as UrlForLog renders it.
    EXPECT_TRUE(log.Has("download", LogLevel::Notice, "Download start " + UrlForLog(url)));
}

TEST_F(BackgroundDownloaderTest, RefusedConnectionIsAnInterruption)
{
    // A refused connection counts as an interruption to retry, not as a failure.
    RefusingPort refusing;
    Data item(refusing.Url(Scheme::Http) + "/files/Setup.dmg", Destination(), "md5", 10, 0, "");
    EXPECT_EQ(Download(item), DownloadStatus::Interrupted);
    EXPECT_TRUE(log.Has("download", LogLevel::Warning, "Download connection failed"));
}

TEST_F(BackgroundDownloaderTest, ARequestThatGotNothingLeavesNoFile)
{
    RefusingPort refusing;
    struct Row
    {
        const char* name;
        std::string url;
        int status;
    };
    for (const Row& row :
         {Row{"RefusedConnection", refusing.Url(Scheme::Http) + "/files/Setup.dmg", DownloadStatus::Interrupted},
          Row{"NotFound", server.FileUrl("missing.dmg"), DownloadStatus::Failed}})
    {
        SCOPED_TRACE(row.name);
        Data item(row.url, Destination(), "md5", 10, 0, "");
        EXPECT_EQ(Download(item), row.status);
        // Neither a refused connection nor a 404 may leave a file behind.
        EXPECT_FALSE(fs::exists(Destination()));
    }
}

TEST_F(BackgroundDownloaderTest, LinksThatAreNotHttpAreRefused)
{
    // Other schemes, in lower or upper case, are refused before any request and leave no file.
    for (const std::string& url : {std::string("file:///etc/hosts"), std::string("FILE://localhost/etc/hosts"),
                                   std::string("gopher://127.0.0.1:70/1Setup.dmg"), std::string("data:text/plain,x"),
                                   std::string("news:comp.os.linux")})
    {
        SCOPED_TRACE(url);
        Data item(url, Destination(), "md5", 10, 0, "");
        EXPECT_EQ(Download(item), DownloadStatus::Failed);
        EXPECT_TRUE(log.Has("download", LogLevel::Error, "Refused to download " + url + ": not an HTTP or HTTPS link"));
        EXPECT_FALSE(fs::exists(Destination()));
    }
    EXPECT_TRUE(server.Requests().empty());

    // A link without a scheme, a host and its port, goes over HTTP.
    Data item = Item();
    // Strips the scheme, leaving host:port/path, and such a link is fetched over HTTP.
    item.url = item.url.substr(item.url.find("://") + 3);
    EXPECT_EQ(Download(item), DownloadStatus::Complete);
}

TEST_F(BackgroundDownloaderTest, FolderThatOthersCanWriteIsRefused)
{
    fs::create_directory(dir.File("shared"));
    // fs::perms::all makes the folder writable by every user, and the download must be refused
    // before any request.
    fs::permissions(dir.File("shared"), fs::perms::all);
    Data item = Item();
    item.destination = dir.File("shared/Setup.dmg");
    EXPECT_EQ(Download(item), DownloadStatus::Failed);
    EXPECT_FALSE(fs::exists(item.destination));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(BackgroundDownloaderTest, DestinationThatIsALinkIsRefused)
{
    std::string victim = dir.Write("victim", "keep");
    fs::create_symlink(victim, Destination());
    // The recorded size of 4 equals the length of "keep", so the link looks like a partial
    // download; it must still be refused and its target left intact.
    EXPECT_EQ(Download(Item("Setup.dmg", 4)), DownloadStatus::Failed);
    EXPECT_EQ(ReadWholeFile(victim), "keep");
}

TEST(BackgroundDownloaderHttpsTest, DownloadsOverTls)
{
    // The test authority is trusted before SSLContextInitializer sets up TLS.
    const TestCertificates& certificates = TrustedCertificates();
    Poco::Brivane::SSLContextInitializer tls;
    std::unique_ptr<TestServer> server = StartServer(Scheme::Https, certificates);
    std::string content = PatternBytes(kFileSize);
    server->AddFile("Setup.dmg", content);
    // The break after 90000 bytes makes the second start resume over TLS.
    server->SetFault("/files/Setup.dmg", Failing(Fault::Kind::CloseAfter, 90000, 1));
    TempDir dir;
    BackgroundDownloader downloader;
    Data item(server->FileUrl("Setup.dmg"), dir.File("Setup.dmg"), Md5Of(content), kFileSize, 0, "");
    downloader.StartDownload(item, true);
    EXPECT_EQ(WaitForEnd(downloader), DownloadStatus::Interrupted);
    downloader.StartDownload(item, true);
    EXPECT_EQ(WaitForEnd(downloader), DownloadStatus::Complete);
    EXPECT_TRUE(ReadWholeFile(dir.File("Setup.dmg")) == content);
}

TEST(FileDigestTest, SizesAndDigests)
{
    TempDir dir;
    // A missing file yields an empty digest and size 0 rather than an error.
    EXPECT_EQ(GetFileMd5(dir.File("missing")), "");
    EXPECT_EQ(GetFileSize(dir.File("missing")), 0);
    EXPECT_EQ(GetFileMd5(dir.Write("empty", "")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(GetFileMd5(dir.Write("hello", "hello")), "5d41402abc4b2a76b9719d911017c592");
    EXPECT_EQ(GetFileSize(dir.File("hello")), 5);
    // A directory has size 0 and the digest of no bytes.
    EXPECT_EQ(GetFileSize(dir.Path().string()), 0);
    const std::string blocks = PatternBytes(600000);
    EXPECT_EQ(GetFileMd5(dir.Write("blocks", blocks)), Md5Of(blocks));
    EXPECT_EQ(GetFileMd5(dir.Path().string()), Md5Of(""));
    NamedPipe pipe(dir.File("pipe"));
    std::string ofPipe;
    // Reading a FIFO with no writer would block, so the digest call must not wait on it, and it
    // yields the digest of empty input.
    EXPECT_TRUE(EndsWithoutWaitingOn(pipe, [&] { ofPipe = GetFileMd5(pipe.Path()); }));
    EXPECT_EQ(ofPipe, Md5Of(""));
}

// What each caller of the one size query finds, to apply its own policy.
TEST(FileDigestTest, RegularFileSizeTellsNothingThereFromWhatCannotBeSized)
{
    TempDir dir;
    // Starts with a stale value to show that each call overwrites problem.
    std::string problem = "from before";
    EXPECT_EQ(RegularFileSize(dir.Write("hello", "hello"), problem), 5u);
    EXPECT_EQ(problem, "");
    // A missing file gives no size and an empty problem, so a caller can tell nothing-there apart
    // from a file that cannot be sized.
    EXPECT_EQ(RegularFileSize(dir.File("missing"), problem), std::nullopt);
    EXPECT_EQ(problem, "") << "nothing there";
    // A directory gives no size and a problem that names the path.
    EXPECT_EQ(RegularFileSize(dir.Path().string(), problem), std::nullopt);
    EXPECT_EQ(problem, dir.Path().string() + " is not a regular file");
}

enum class Stall
{
    Lookup,    // a lookup of the server's name that never ends
    Connect,   // a listener whose queue is full
    Handshake, // a listener that never answers the TLS handshake
    Body,      // a server that stops sending part way
};

enum class Call
{
    Stop,
    StartDownload,
    StartDownloads,
};

// One parameter row: where the worker waits and which call must end that wait.
struct StopCase
{
    const char* name;
    Stall stall;
    Call call;
};

// Names the row in gtest output instead of printing its raw bytes.
void PrintTo(const StopCase& row, std::ostream* out)
{
    *out << row.name;
}

// Every call that stops a worker returns promptly, wherever the worker waits on the network.
class BackgroundDownloaderStopTest : public testing::TestWithParam<StopCase>
{
protected:
    BackgroundDownloaderStopTest()
    {
        server.AddFile("Setup.dmg", content);
        server.Start();
    }

    // Starts a download that waits where the row says, once it waits there.
    void StartWaitingDownload()
    {
        Stall stall = GetParam().stall;
        // Body uses the real server with a stall, Handshake a listener that never answers TLS,
        // Lookup a host whose name lookup never ends, and Connect a listener whose queue is full.
        std::string url = stall == Stall::Body        ? server.FileUrl("Setup.dmg")
                          : stall == Stall::Handshake ? silent.Url("https")
                          : stall == Stall::Lookup    ? TestNameLookups::StalledUrl("https")
                                                      : stalled.Url("http");
        if (stall == Stall::Body)
            server.SetFault("/files/Setup.dmg", Failing(Fault::Kind::StallAfter, 20000, 1));
        // The stalled item has its own destination, so the working item later written to Setup.dmg
        // does not collide with it.
        downloader.StartDownload(Data(url, dir.File("Stalled.dmg"), Md5Of(content), kFileSize, 0, "stalled"), true);
        if (stall == Stall::Connect)
        {
            // Each network stall is confirmed before the test goes on, so the stopping call meets
            // the worker inside that wait.
            ASSERT_TRUE(stalled.ClientConnecting());
        }
        else if (stall == Stall::Handshake)
        {
            ASSERT_TRUE(silent.ClientConnected());
        }
        else if (stall == Stall::Lookup)
        {
            ASSERT_TRUE(lookups.LookupWaiting());
        }
        if (stall == Stall::Body)
            PollUntil([&] { return downloader.GetProgress() != 0.0; }, std::chrono::seconds(60));
    }

    Data WorkingItem() const
    {
        return Data(server.FileUrl("Setup.dmg"), dir.File("Setup.dmg"), Md5Of(content), kFileSize, 0, "working");
    }

    // Ends every wait of the worker, for a call that did not end them.
    void ReleaseTheWorker()
    {
        // Releases every kind of wait at once, since the fallback is the same whichever row is
        // running.
        lookups.Release();
        stalled.Close();
        silent.Close();
        server.Stop();
    }

    const std::string content = PatternBytes(kFileSize);
    const TestCertificates& certificates = TrustedCertificates();
    LogRecorder log{"download debug\nweb warning\n"};
    Poco::Brivane::SSLContextInitializer tls;
    TempDir dir;
    TestServer server;
    SilentListener stalled{true};
    SilentListener silent{false};
    TestNameLookups lookups;
    BackgroundDownloader downloader;
};

TEST_P(BackgroundDownloaderStopTest, ReturnsPromptly)
{
    StartWaitingDownload();
    Call call = GetParam().call;
    auto stopping = [this, call]
    {
        // Stop must pause, while the two start calls must leave the stalled item and take the
        // working one.
        if (call == Call::Stop)
            downloader.Stop(true);
        else if (call == Call::StartDownload)
            downloader.StartDownload(WorkingItem(), true);
        else
            downloader.StartDownloads({WorkingItem()});
    };
    ASSERT_TRUE(EndsPromptly(stopping, [this] { ReleaseTheWorker(); }));
    if (call == Call::Stop)
        EXPECT_EQ(downloader.GetStatus(), DownloadStatus::Paused);
    else
        EXPECT_EQ(WaitForEnd(downloader), DownloadStatus::Complete);
}

// Every stall crossed with every call, twelve rows in all, each named by its name field.
INSTANTIATE_TEST_SUITE_P(
    Stalls, BackgroundDownloaderStopTest,
    testing::Values(StopCase{"StopWhileLookingUpTheName", Stall::Lookup, Call::Stop},
                    StopCase{"StopWhileConnecting", Stall::Connect, Call::Stop},
                    StopCase{"StopInTheHandshake", Stall::Handshake, Call::Stop},
                    StopCase{"StopInTheBody", Stall::Body, Call::Stop},
                    StopCase{"StartDownloadWhileLookingUpTheName", Stall::Lookup, Call::StartDownload},
                    StopCase{"StartDownloadWhileConnecting", Stall::Connect, Call::StartDownload},
                    StopCase{"StartDownloadInTheHandshake", Stall::Handshake, Call::StartDownload},
                    StopCase{"StartDownloadInTheBody", Stall::Body, Call::StartDownload},
                    StopCase{"StartDownloadsWhileLookingUpTheName", Stall::Lookup, Call::StartDownloads},
                    StopCase{"StartDownloadsWhileConnecting", Stall::Connect, Call::StartDownloads},
                    StopCase{"StartDownloadsInTheHandshake", Stall::Handshake, Call::StartDownloads},
                    StopCase{"StartDownloadsInTheBody", Stall::Body, Call::StartDownloads}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });
} // namespace
