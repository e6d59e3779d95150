/*
 * Decodes a chunked HTTP body as a streambuf. Each underflow first reads a chunk-size line through
 * ReadChunkSize, then hands out at most one buffer of that chunk's data read from the source.
 * After the zero-size chunk it reads the trailer and reports end for good. dataEndDue carries over
 * between calls, so the line end after a chunk's data is checked just before the next size line.
 * Every breach throws ChunkedBodyError out of underflow.
 */
#include "updatemanager/src/network/ChunkedBody.h"

#include <algorithm>
#include <cctype>

namespace Brivane::UpdateManager
{
namespace
{
constexpr std::size_t kMaxSizeLine = 4096;
constexpr std::size_t kMaxTrailerLine = 8192;
constexpr int kMaxTrailerLines = 100;
// Fifteen hex digits are 60 bits, so size * 16 in ParseChunkSize cannot overflow 64 bits.
constexpr std::size_t kMaxSizeDigits = 15;

const char kCutOff[] = "chunked body ended before its last chunk";

// The size of a chunk-size line: hexadecimal digits, then nothing, blanks, or an extension after ";".
std::uint64_t ParseChunkSize(const std::string& line)
{
    std::size_t digits = 0;
    std::size_t significant = 0;
    std::uint64_t size = 0;
    for (; digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits])); ++digits)
    {
        int c = std::tolower(static_cast<unsigned char>(line[digits]));
        size = size * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        // Leading zeros are not counted: "0000000000000001A" has two significant digits and
        // passes.
        significant += size != 0 ? 1 : 0;
        if (significant > kMaxSizeDigits)
            break;
    }
    // For "1A;ext", digits is 2, size is 26 and rest points at ';', so the line is accepted; "1A
    // x" or an empty line throws.
    std::size_t rest = line.find_first_not_of(" \t", digits);
    if (digits == 0 || significant > kMaxSizeDigits || (rest != std::string::npos && line[rest] != ';'))
        throw ChunkedBodyError("malformed chunk size \"" + line.substr(0, 64) + "\"");
    return size;
}
} // namespace

ChunkedBodyBuffer::ChunkedBodyBuffer(Source source) : source(std::move(source)) {}

ChunkedBodyBuffer::int_type ChunkedBodyBuffer::underflow()
{
    if (finished)
        return traits_type::eof();
    if (leftInChunk == 0)
    {
        ReadChunkSize();
        // A zero-size chunk ends the body; finished keeps later calls from reading the source at
        // all.
        if (leftInChunk == 0)
        {
            ReadTrailer();
            finished = true;
            return traits_type::eof();
        }
    }
    // Capped at the 4096-byte buffer, so the int cast cannot overflow: a 10000-byte chunk comes as
    // 4096, 4096, 1808.
    int wanted = static_cast<int>(std::min<std::uint64_t>(leftInChunk, data.size()));
    int count = source(data.data(), wanted);
    if (count <= 0)
        throw ChunkedBodyError(kCutOff);
    leftInChunk -= static_cast<std::uint64_t>(count);
    // Only a fully read chunk makes the following line end due.
    dataEndDue = leftInChunk == 0;
    setg(data.data(), data.data(), data.data() + count);
    return traits_type::to_int_type(data[0]);
}

void ChunkedBodyBuffer::ReadChunkSize()
{
    std::string line;
    if (dataEndDue)
    {
        if (!ReadLine(line, kMaxSizeLine))
            throw ChunkedBodyError(kCutOff);
        // The line after chunk data must be empty: CRLF or a bare LF.
        if (!line.empty())
            throw ChunkedBodyError("chunk data not followed by a line end");
        dataEndDue = false;
    }
    if (!ReadLine(line, kMaxSizeLine))
        throw ChunkedBodyError(kCutOff);
    leftInChunk = ParseChunkSize(line);
}

// Trailer lines up to the empty line; a connection that ends among them has sent the whole body already.
void ChunkedBodyBuffer::ReadTrailer()
{
    std::string line;
    for (int lines = 0; ReadLine(line, kMaxTrailerLine) && !line.empty(); ++lines)
    {
        // The check runs before the 101st non-empty line is accepted, so up to 100 trailer lines
        // are allowed.
        if (lines == kMaxTrailerLines)
            throw ChunkedBodyError("chunked body with too many trailer lines");
    }
}

bool ChunkedBodyBuffer::ReadLine(std::string& line, std::size_t limit)
{
    line.clear();
    char c = 0;
    while (true)
    {
        // One byte per read, so nothing past the body's end is taken from the connection.
        if (source(&c, 1) <= 0)
            return false;
        if (c == '\n')
            break;
        // Checked before appending: a line of exactly limit bytes passes, and a CR before the LF
        // counts toward the limit.
        if (line.size() == limit)
            throw ChunkedBodyError("chunked body line longer than " + std::to_string(limit) + " bytes");
        line += c;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

ChunkedBodyStream::ChunkedBodyStream(ChunkedBodyBuffer::Source source)
    : std::istream(nullptr), buffer(std::move(source))
{
    // The base is built before the buffer member exists; rdbuf attaches it and clears the badbit a
    // null buffer set.
    rdbuf(&buffer);
}
} // namespace Brivane::UpdateManager
