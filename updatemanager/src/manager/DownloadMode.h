#pragma once

namespace Brivane::UpdateManager
{
/// How the update manager runs the downloads it launches (its `downloadMode`).
namespace DownloadMode
{
enum : int
{
    Immediate = 0, // every launch starts at once; any value but Queue means this
    Queue = 1,     // one download at a time, through the download queue
};
}
} // namespace Brivane::UpdateManager
