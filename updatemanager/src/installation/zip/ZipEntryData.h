#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace Brivane::Platform
{
class FileReader;
}

namespace Brivane::UpdateManager
{
struct ZipEntry;

/// Thrown when an extraction was asked to stop.
class ExtractionStopped : public std::runtime_error
{
public:
    ExtractionStopped() : std::runtime_error("the extraction was asked to stop") {}
};

/// Asked between pieces of data whether to stop; true stops.
using StopQuery = std::function<bool()>;

/// Receives the uncompressed bytes of an entry, piece by piece; the bytes stay valid during the call only.
using ZipDataSink = std::function<void(const char* data, std::size_t size)>;

/// Reads the data of one entry of a checked directory (ZipDirectory) from its own place in the archive, and
/// only that: a stored entry is copied, a deflated one inflated. Its bytes go to `sink` as they come, and no
/// more than the entry's declared uncompressed size ever reaches it.
///
/// Throws ZipRefusal when the data is not what the directory declares: a damaged deflate stream, one that
/// ends before or after the entry's compressed size, data that inflates past or short of its declared size
/// (stopped as soon as it goes past), or a CRC that does not match. Throws std::system_error when the
/// archive cannot be read; what the sink throws passes through. Before each piece `stopRequested` is asked, and
/// true throws ExtractionStopped, so that a large entry does not hold up a stop.
void ReadEntryData(Platform::FileReader& archive, const ZipEntry& entry, const ZipDataSink& sink,
                   const StopQuery& stopRequested);
} // namespace Brivane::UpdateManager
