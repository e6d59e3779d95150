#pragma once

namespace Brivane::UpdateManager
{
/// Bits of the flags of UpdateManager::LaunchDownload; other bits are ignored.
namespace LaunchDownloadFlags
{
enum : int
{
    None = 0,        // from the state the product's files give: a paused or interrupted download resumes
    Force = 1,       // launch from any state: the product's earlier downloaded files are deleted first
    BypassQueue = 2, // in queue mode, start at once without entering the queue
    QueueHead = 4,   // in queue mode, go to the head of the queue, stopping the download running there
};
}
} // namespace Brivane::UpdateManager
