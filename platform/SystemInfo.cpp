#include "platform/SystemInfo.h"

namespace Brivane::Platform
{
namespace
{
const std::string kSystemVersionPlist = "/System/Library/CoreServices/SystemVersion.plist";

std::optional<OperatingSystemVersion>& ReportedVersion()
{
    static std::optional<OperatingSystemVersion> version;
    return version;
}

std::string& PlistPath()
{
    static std::string path = kSystemVersionPlist;
    return path;
}
} // namespace

bool QueryOperatingSystemVersion(OperatingSystemVersion& version)
{
    if (!ReportedVersion())
        return false;
    version = *ReportedVersion();
    return true;
}

std::string SystemVersionPlistPath()
{
    return PlistPath();
}

void SetOperatingSystemVersionForTesting(std::optional<OperatingSystemVersion> version)
{
    ReportedVersion() = version;
}

void SetSystemVersionPlistPathForTesting(const std::string& path)
{
    PlistPath() = path.empty() ? kSystemVersionPlist : path;
}
} // namespace Brivane::Platform
