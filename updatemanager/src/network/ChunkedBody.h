#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace Brivane::UpdateManager
{
/// A chunked body that is malformed, or that ends before its last (zero-size) chunk.
class ChunkedBodyError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Decodes an HTTP body sent in chunks, strictly: a chunk size is hexadecimal digits (at most 15 after its
/// leading zeros) followed by nothing, blanks or an extension after ";"; each chunk's data ends with a line
/// end; the body ends with its zero-size chunk and the trailer lines after it. The connection is read no further than
/// the body's end. A size line, data end or trailer that breaks these rules, or a connection that ends before the last
/// chunk, makes the read throw ChunkedBodyError, so that a stream reading it turns bad: a body cut short is never taken
/// for a whole one. Belongs to the thread that reads it.
class ChunkedBodyBuffer : public std::streambuf
{
public:
    /// Reads up to `length` bytes of the connection into `buffer`: the number read, 0 when the connection
    /// has ended; throws when reading fails.
    using Source = std::function<int(char* buffer, int length)>;

    explicit ChunkedBodyBuffer(Source source);

protected:
    int_type underflow() override;

private:
    // The next line without its line end (a CR before the LF is dropped); false when the connection ends
    // first.
    bool ReadLine(std::string& line, std::size_t limit);
    void ReadChunkSize();
    void ReadTrailer();

    Source source;
    std::array<char, 4096> data{};
    std::uint64_t leftInChunk = 0;
    bool dataEndDue = false; // the line end after a chunk's data is still to be read
    bool finished = false;   // the last chunk and the trailer were read
};

/// An input stream over a ChunkedBodyBuffer.
class ChunkedBodyStream : public std::istream
{
public:
    explicit ChunkedBodyStream(ChunkedBodyBuffer::Source source);

private:
    ChunkedBodyBuffer buffer;
};
} // namespace Brivane::UpdateManager
