/*
 * Produces a stream over a body for one sending: a memory stream over the shared text starting at
 * the offset, an empty memory stream when there is neither text nor path, or an unbuffered file
 * stream sought to the offset. From copies the source and only advances the offset, so every tail
 * shares the same text or file.
 */
#include "tests/server/BodySource.h"

#include <Poco/MemoryStream.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace Brivane::Testing
{
namespace
{
// Keeps the shared text alive as long as the stream reads it.
class SharedTextStream : public Poco::MemoryInputStream
{
public:
    // Requires offset <= size; From's clamp guarantees it.
    SharedTextStream(std::shared_ptr<const std::string> text, std::uint64_t offset)
        : Poco::MemoryInputStream(text->data() + offset, static_cast<std::streamsize>(text->size() - offset)),
          text(std::move(text))
    {
    }

private:
    // Held so the text outlives the stream's raw pointer into it.
    std::shared_ptr<const std::string> text;
};
} // namespace

BodySource::BodySource(std::shared_ptr<const std::string> text) : text(std::move(text)), total(this->text->size()) {}

BodySource::BodySource(std::string path, std::uint64_t fileSize) : path(std::move(path)), total(fileSize) {}

BodySource BodySource::From(std::uint64_t start) const
{
    BodySource tail = *this;
    // Clamped: with Size() 100, From(150) advances by 100 and leaves Size() at 0.
    tail.offset += std::min(start, Size());
    return tail;
}

std::unique_ptr<std::istream> BodySource::Open() const
{
    if (text)
        return std::make_unique<SharedTextStream>(text, offset);
    if (path.empty())
        return std::make_unique<Poco::MemoryInputStream>(nullptr, 0);

    auto file = std::make_unique<std::ifstream>();
    // Unbuffered: each large read goes straight from the file into the caller's buffer.
    file->rdbuf()->pubsetbuf(nullptr, 0);
    file->open(path, std::ios::binary);
    file->seekg(static_cast<std::streamoff>(offset));
    // Catches a failed open as well as a failed seek.
    if (!*file)
        throw std::runtime_error("cannot read " + path);
    return file;
}
} // namespace Brivane::Testing
