/*
 * Keeps the install tool settings behind a mutex and builds each tool's command line from a copy
 * taken at call time, so a test's change affects only later calls.
 */
#include "platform/standins/InstallTools.h"

#include <mutex>

namespace Brivane::Platform
{
namespace
{
std::mutex settingsMutex;
InstallToolSettings settings; // guarded by settingsMutex
} // namespace

InstallToolSettings CurrentInstallToolSettings()
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    return settings;
}

void SetInstallToolSettingsForTesting(const InstallToolSettings& newSettings)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    settings = newSettings;
}

ProgramCall AttachDiskImageCall(const std::string& imagePath, const std::string& mountPoint)
{
    // With the defaults this is /usr/bin/hdiutil attach <image> -mountpoint <mountPoint>.
    return {CurrentInstallToolSettings().diskImageTool, {"attach", imagePath, "-mountpoint", mountPoint}};
}

ProgramCall ForceUnmountCall(const std::string& mountPoint)
{
    return {CurrentInstallToolSettings().unmountTool, {"-f", mountPoint}};
}

ProgramCall OpenAndWaitCall(const std::string& path)
{
    return {CurrentInstallToolSettings().openTool, {"-W", path}};
}
} // namespace Brivane::Platform
