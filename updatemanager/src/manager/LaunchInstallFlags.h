#pragma once

namespace Brivane::UpdateManager
{
/// Bits of the flags of UpdateManager::LaunchInstall; other bits are ignored.
namespace LaunchInstallFlags
{
enum : int
{
    None = 0,   // the installer is opened for the user
    Silent = 1, // install through the privileged helper; without it the installer is opened for the user
};
}
} // namespace Brivane::UpdateManager
