#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace Brivane::Testing
{
/// The bytes of one answer's body: a text held in memory (shared, not copied) or a part of a file on disk that is
/// read only while it is sent, so that large files cost no memory.
class BodySource
{
public:
    BodySource() = default; // empty body
    explicit BodySource(std::shared_ptr<const std::string> text);
    BodySource(std::string path, std::uint64_t fileSize);

    /// Bytes from the current start to the end.
    std::uint64_t Size() const { return total - offset; }

    /// The same bytes from `start` on (relative to the current start, at most Size()).
    BodySource From(std::uint64_t start) const;

    /// A stream over the bytes, for one sending. Throws std::runtime_error when the file cannot be opened.
    std::unique_ptr<std::istream> Open() const;

private:
    std::shared_ptr<const std::string> text;
    std::string path;
    std::uint64_t total = 0;
    std::uint64_t offset = 0;
};
} // namespace Brivane::Testing
