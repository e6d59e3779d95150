/*
 * Streams the data of one entry out of the archive. CompressedData reads the bytes from the
 * entry's data offset up to its compressed size, in 64 KiB pieces. A deflated entry's pieces go
 * through Inflater; any other method's pieces are passed on unchanged. Every resulting byte passes
 * through CheckedSink, which asks the stop query, counts against the declared uncompressed size
 * and keeps a running CRC-32 before handing the bytes to the sink. Finish runs last, after all
 * data has gone through. All three helpers hold references to their arguments, so they live only
 * within ReadEntryData's call.
 */
#include "updatemanager/src/installation/zip/ZipEntryData.h"

#include "platform/FileReader.h"
#include "updatemanager/src/installation/zip/ZipDirectory.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace Brivane::UpdateManager
{
namespace
{
constexpr std::size_t kPieceSize = 64 * 1024;

// The entry's compressed bytes, piece by piece, from its data offset up to its compressed size.
class CompressedData
{
public:
    CompressedData(Platform::FileReader& archive, const ZipEntry& entry)
        : archive(archive), entry(entry), next(entry.dataOffset), left(entry.compressedSize), piece(kPieceSize)
    {
    }

    std::uint64_t Left() const { return left; }

    // The next piece; empty once every byte was read.
    std::pair<const char*, std::size_t> Next()
    {
        // Reads at most one piece: with 100000 bytes left, this gives 65536 and then 34464. With
        // nothing left, an empty piece marks the end without touching the archive.
        std::size_t wanted = std::min<std::uint64_t>(left, piece.size());
        if (wanted == 0)
            return {piece.data(), 0};
        std::int64_t count = archive.ReadAt(next, piece.data(), wanted);
        if (count < 0)
            throw std::system_error(errno, std::generic_category(), "cannot read the archive");
        // A positive count shorter than wanted is accepted, and the rest is asked for on the next
        // call. Only a zero count before the compressed size is used up counts as the archive
        // ending early.
        if (count == 0)
            throw ZipRefusal(entry.name, "its data is cut off by the end of the archive");
        auto size = static_cast<std::size_t>(count);
        next += size;
        left -= size;
        return {piece.data(), size};
    }

private:
    Platform::FileReader& archive;
    const ZipEntry& entry;
    std::uint64_t next;
    std::uint64_t left;
    std::vector<char> piece;
};

// Counts and checks what reaches the sink.
class CheckedSink
{
public:
    CheckedSink(const ZipEntry& entry, const ZipDataSink& sink, const StopQuery& stopRequested)
        : entry(entry), sink(sink), stopRequested(stopRequested)
    {
    }

    void Put(const char* data, std::size_t size)
    {
        // Asked before each piece, so a stop takes effect within one piece even for a large entry.
        if (stopRequested())
            throw ExtractionStopped();
        // This check keeps written from ever exceeding uncompressedSize, so the subtraction here
        // and in Room cannot wrap. The excess bytes never reach the sink.
        if (size > entry.uncompressedSize - written)
            throw ZipRefusal(entry.name, "it inflates past its declared size of " +
                                             std::to_string(entry.uncompressedSize) + " bytes");
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
        written += size;
        sink(data, size);
    }

    // How much more may come, and one byte beyond, so that going past is seen at once.
    std::size_t Room(std::size_t buffer) const
    {
        std::uint64_t left = entry.uncompressedSize - written;
        // Offers one byte beyond what may still come: with 10 bytes left, room is 11, so an
        // eleventh inflated byte makes Put throw at once rather than after a full buffer. Room is
        // therefore never zero.
        return left < buffer ? left + 1 : buffer;
    }

    void Finish() const
    {
        // The size is checked before the CRC, so a short entry is reported by its size.
        if (written != entry.uncompressedSize)
            throw ZipRefusal(entry.name, "it holds " + std::to_string(written) + " bytes, not its declared " +
                                             std::to_string(entry.uncompressedSize));
        if (crc != entry.crc)
            throw ZipRefusal(entry.name, "its CRC does not match");
    }

private:
    const ZipEntry& entry;
    const ZipDataSink& sink;
    const StopQuery& stopRequested;
    std::uint64_t written = 0;
    // zlib's initial CRC value, which later calls extend.
    uLong crc = crc32(0, nullptr, 0);
};

class Inflater
{
public:
    explicit Inflater(const ZipEntry& entry) : entry(entry)
    {
        // Negative window bits: a raw deflate stream, as ZIP entries hold it.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            throw std::system_error(ENOMEM, std::generic_category(), "cannot set up inflating");
    }
    ~Inflater() { inflateEnd(&stream); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    void Run(CompressedData& input, CheckedSink& output)
    {
        std::vector<char> buffer(kPieceSize);
        int result = Z_OK;
        while (result != Z_STREAM_END)
        {
            // New input is fetched only once zlib has consumed the last piece. At the end of the
            // data, Next gives an empty piece and avail_in stays 0.
            if (stream.avail_in == 0)
            {
                auto [data, size] = input.Next();
                stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
                stream.avail_in = static_cast<uInt>(size);
            }
            std::size_t room = output.Room(buffer.size());
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(room);
            result = inflate(&stream, Z_NO_FLUSH);
            // No input is buffered, none is left in the archive, and the stream has not ended, so
            // the deflate stream is cut short.
            if (result == Z_BUF_ERROR && stream.avail_in == 0 && input.Left() == 0)
                throw ZipRefusal(entry.name, "its compressed data ends before its deflate stream does");
            if (result != Z_OK && result != Z_STREAM_END)
                throw ZipRefusal(entry.name, std::string("its compressed data is damaged (") +
                                                 (stream.msg ? stream.msg : "error " + std::to_string(result)) + ")");
            // room minus what zlib left unused is what it produced this round; Put may refuse it
            // before the sink sees it.
            output.Put(buffer.data(), room - stream.avail_out);
        }
        // Counts the compressed bytes after the stream's end, both those still buffered and those
        // never read: 3 buffered and 0 unread gives 3.
        std::uint64_t unused = stream.avail_in + input.Left();
        if (unused > 0)
            throw ZipRefusal(entry.name, std::to_string(unused) +
                                             " bytes of its compressed data follow the end of its deflate stream");
    }

private:
    const ZipEntry& entry;
    z_stream stream{};
};
} // namespace

void ReadEntryData(Platform::FileReader& archive, const ZipEntry& entry, const ZipDataSink& sink,
                   const StopQuery& stopRequested)
{
    CompressedData input(archive, entry);
    CheckedSink output(entry, sink, stopRequested);
    if (entry.method == ZipEntry::kDeflated)
    {
        // The temporary's destructor calls inflateEnd at the end of this statement, also when Run
        // throws.
        Inflater(entry).Run(input, output);
    }
    else
    {
        // Ends when Next gives an empty piece, that is once the compressed size has been read.
        for (auto piece = input.Next(); piece.second > 0; piece = input.Next())
            output.Put(piece.first, piece.second);
    }
    output.Finish();
}
} // namespace Brivane::UpdateManager
